/*
 * Keeps a JSON value as a kind tag beside one field per kind. Each factory sets the tag and its
 * matching field and leaves the others at their defaults, which the accessors and find rely on for
 * values of another kind. flatten recurses through objects and arrays, extending the path at each
 * step, and writes scalars with scalarText.
 */
#include "JsonValue.hpp"

#include <cstdio>
#include <cstdlib>

namespace cppmicroservices::loader {

namespace {

// Fewest significant digits tried first; 17 always reads back unchanged.
constexpr int kShortestDigits = 15;
constexpr int kExactDigits = 17;
// The longest text, such as -1.7976931348623157e+308, takes 24 characters and the terminator.
constexpr std::size_t kNumberBufferSize = 32;

std::string numberText(double value)
{
    char buffer[kNumberBufferSize];
    // 0.1 already reads back equal at 15 digits and gives "0.1"; 0.1 + 0.2 fails at 15 and 16 and
    // falls through to 0.30000000000000004.
    for (int digits = kShortestDigits; digits < kExactDigits; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        if (std::strtod(buffer, nullptr) == value) {
            return buffer;
        }
    }
    std::snprintf(buffer, sizeof buffer, "%.*g", kExactDigits, value);
    return buffer;
}

std::string join(const std::string& prefix, const std::string& key)
{
    // An empty prefix adds no dot, so top-level keys stand alone.
    return prefix.empty() ? key : prefix + "." + key;
}

}  // namespace

JsonValue JsonValue::makeBoolean(bool value)
{
    JsonValue v;
    v.kind_ = Kind::Boolean;
    v.boolean_ = value;
    return v;
}

JsonValue JsonValue::makeNumber(double value)
{
    JsonValue v;
    v.kind_ = Kind::Number;
    v.number_ = value;
    return v;
}

JsonValue JsonValue::makeString(std::string value)
{
    JsonValue v;
    v.kind_ = Kind::String;
    v.string_ = std::move(value);
    return v;
}

JsonValue JsonValue::makeArray(Array elements)
{
    JsonValue v;
    v.kind_ = Kind::Array;
    v.elements_ = std::move(elements);
    return v;
}

JsonValue JsonValue::makeObject(Object members)
{
    JsonValue v;
    v.kind_ = Kind::Object;
    v.members_ = std::move(members);
    return v;
}

const JsonValue* JsonValue::find(const std::string& key) const
{
    // A linear search in document order: of two members with the same key, the first is found.
    for (const Member& member : members_) {
        if (member.first == key) {
            return &member.second;
        }
    }
    return nullptr;
}

void JsonValue::flatten(const std::string& prefix, std::map<std::string, std::string>& out) const
{
    if (kind_ == Kind::Object) {
        if (members_.empty()) {
            out[prefix] = "{}";
        }
        for (const Member& member : members_) {
            // With an empty prefix, {"a":{"b":[true]}} passes through "a" and "a.b" and ends as
            // "a.b.0" = "true".
            member.second.flatten(join(prefix, member.first), out);
        }
    } else if (kind_ == Kind::Array) {
        if (elements_.empty()) {
            out[prefix] = "[]";
        }
        for (std::size_t i = 0; i < elements_.size(); ++i) {
            elements_[i].flatten(join(prefix, std::to_string(i)), out);
        }
    } else {
        out[prefix] = scalarText();
    }
}

std::string JsonValue::scalarText() const
{
    switch (kind_) {
    case Kind::Boolean:
        return boolean_ ? "true" : "false";
    case Kind::Number:
        return numberText(number_);
    case Kind::String:
        return string_;
    // Arrays and objects also end here; flatten handles them before it calls this.
    default:
        return "null";
    }
}

}  // namespace cppmicroservices::loader
