#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cppmicroservices::loader {

// One JSON value as the manifest reader needs it. Objects keep their members
// in document order.
class JsonValue {
public:
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    using Array = std::vector<JsonValue>;
    using Member = std::pair<std::string, JsonValue>;
    using Object = std::vector<Member>;

    JsonValue() = default;
    static JsonValue makeBoolean(bool value);
    static JsonValue makeNumber(double value);
    static JsonValue makeString(std::string value);
    static JsonValue makeArray(Array elements);
    static JsonValue makeObject(Object members);

    Kind kind() const noexcept { return kind_; }
    bool isString() const noexcept { return kind_ == Kind::String; }
    bool isArray() const noexcept { return kind_ == Kind::Array; }
    bool isObject() const noexcept { return kind_ == Kind::Object; }

    // Each accessor gives the empty or zero value for a value of another kind.
    bool boolean() const noexcept { return boolean_; }
    double number() const noexcept { return number_; }
    const std::string& string() const noexcept { return string_; }
    const Array& elements() const noexcept { return elements_; }
    const Object& members() const noexcept { return members_; }

    // The member named key, or null when this is no object or has no such member.
    const JsonValue* find(const std::string& key) const;

    // Every scalar below this value under its dotted path (object keys and
    // array indices joined with "."), prefixed with prefix; empty arrays and
    // objects appear as "[]" and "{}".
    void flatten(const std::string& prefix, std::map<std::string, std::string>& out) const;

    // A scalar as text: strings as they are, "true"/"false", numbers in their
    // shortest form, "null".
    std::string scalarText() const;

private:
    Kind kind_ = Kind::Null;
    bool boolean_ = false;
    double number_ = 0;
    std::string string_;
    Array elements_;
    Object members_;
};

}  // namespace cppmicroservices::loader
