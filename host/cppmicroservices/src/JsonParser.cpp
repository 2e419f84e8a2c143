/*
 * Builds typed values straight from the JSON library's parse events, without a JSON tree in
 * between. A scalar is counted and placed at once; an object or array is counted when it opens and
 * placed when it closes, so the outermost value is finished last and becomes the result. A refusal
 * from any event stops the parse, and its message reaches the caller through parse.
 */
#include "JsonParser.hpp"

#include <cppmicroservices/AnyMap.h>

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <utility>
#include <vector>

namespace cppmicroservices::loader {

namespace {

// Builds typed values from the JSON library's parse events. Each open object
// or array is a frame; a finished value goes into the frame below it, or
// becomes the result when no frame is open. Returning false from an event
// stops the parse; error_ then says why.
class TypedValueBuilder {
public:
    using json = nlohmann::json;

    bool null() { return add(Any()); }
    bool boolean(bool value) { return add(Any(value)); }
    // Negative integers arrive here and the others through number_unsigned, so -2147483649 is
    // refused here and 2147483648 there. Both compare in the wide type, before the cast to int
    // could change the value.
    bool number_integer(json::number_integer_t value) { return addInteger(value < INT_MIN || value > INT_MAX, value); }
    bool number_unsigned(json::number_unsigned_t value) { return addInteger(value > INT_MAX, value); }
    bool number_float(json::number_float_t value, const std::string& literal)
    {
        // The library reads an integer too long for 64 bits as a double.
        const bool integerLiteral = literal.find_first_of(".eE") == std::string::npos;
        // 18446744073709551616 has no '.', 'e' or 'E' and is refused, while 1e3 passes as the
        // double 1000.
        if (integerLiteral || !std::isfinite(value)) {
            return fail("number out of range: " + literal);
        }
        return add(Any(static_cast<double>(value)));
    }
    bool string(std::string& value) { return add(Any(std::move(value))); }
    bool binary(json::binary_t& /*value*/) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t /*elements*/) { return open(Frame::Kind::Object); }
    bool key(std::string& key)
    {
        Frame& frame = frames_.back();
        // Checked before the member's value is read, so a duplicate ends the parse without
        // building that value.
        if (frame.object.count(key) != 0) {
            return fail("duplicate key \"" + key + "\"");
        }
        // Kept in the object's own frame until the value is finished, so keys of nested objects
        // cannot overwrite it.
        frame.key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*elements*/) { return open(Frame::Kind::Array); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string& /*lastToken*/, const nlohmann::detail::exception& failure)
    {
        return fail(std::string(failure.what()) + " (byte offset " + std::to_string(position) + ")");
    }

    // Every message starts with "JSON: ", so an empty error_ means that nothing failed.
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    Any takeResult() { return std::move(result_); }

private:
    // kind decides which of object and array is filled; key is the name waiting for its value and
    // is used for objects alone.
    struct Frame {
        enum class Kind { Object, Array };
        Kind kind;
        AnyMap object;
        AnyVector array;
        std::string key;
    };

    template <class Integer>
    bool addInteger(bool outOfRange, Integer value)
    {
        if (outOfRange) {
            return fail("number out of range: " + std::to_string(value));
        }
        return add(Any(static_cast<int>(value)));
    }

    bool count()
    {
        // Containers count as well as scalars, keys do not. The 65536th value still passes; the
        // 65537th fails.
        return ++values_ <= JsonParser::kMaxValues ||
               fail("more than " + std::to_string(JsonParser::kMaxValues) + " values");
    }

    bool open(Frame::Kind kind)
    {
        if (!count()) {
            return false;
        }
        // Tested before the push: with 64 frames open, the next object or array is refused.
        if (frames_.size() >= static_cast<std::size_t>(JsonParser::kMaxDepth)) {
            return fail("nesting deeper than " + std::to_string(JsonParser::kMaxDepth) + " levels");
        }
        frames_.push_back(Frame{kind, {}, {}, {}});
        return true;
    }

    bool close()
    {
        // The frame must be off the stack before place runs, so that the value goes into the
        // enclosing frame, or into the result when none is left.
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        return place(frame.kind == Frame::Kind::Object ? Any(std::move(frame.object)) : Any(std::move(frame.array)));
    }

    bool add(Any value) { return count() && place(std::move(value)); }

    bool place(Any value)
    {
        if (frames_.empty()) {
            result_ = std::move(value);
        } else if (frames_.back().kind == Frame::Kind::Object) {
            // key has already refused duplicates, so emplace finds no earlier member here. The
            // moved-from key is assigned again before the next member.
            frames_.back().object.emplace(std::move(frames_.back().key), std::move(value));
        } else {
            frames_.back().array.push_back(std::move(value));
        }
        return true;
    }

    bool fail(const std::string& message)
    {
        // The first message is kept, as it names the fault that stopped the parse.
        if (error_.empty()) {
            error_ = "JSON: " + message;
        }
        return false;
    }

    std::vector<Frame> frames_;
    std::size_t values_ = 0;
    Any result_;
    std::string error_;
};

}  // namespace

bool JsonParser::parse(std::string_view text, Any& value, std::string& error)
{
    TypedValueBuilder builder;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    if (!ok || builder.failed()) {
        // Both outputs are set on either path, so nothing the caller had in them before survives.
        error = builder.failed() ? builder.error() : "JSON: cannot be parsed";
        value = Any();
        return false;
    }
    error.clear();
    value = builder.takeResult();
    return true;
}

}  // namespace cppmicroservices::loader
