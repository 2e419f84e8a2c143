#pragma once

#include "JsonValue.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace cppmicroservices::loader {

// A strict JSON reader (RFC 8259) for manifests: one value, optionally
// surrounded by white space, nothing after it. Strings must be valid
// escapes; \u escapes become UTF-8, a lone surrogate is an error. Duplicate
// object keys are an error, since a manifest that says two things says nothing.
class JsonParser {
public:
    // Nesting deeper than this is refused: manifests are a few levels deep and
    // the reader recurses once per level.
    static constexpr int kMaxDepth = 64;

    // Parses text into value. On failure returns false and sets error to a
    // message with the byte offset of the fault; value is then unspecified.
    static bool parse(std::string_view text, JsonValue& value, std::string& error);

private:
    explicit JsonParser(std::string_view text) : text_(text) {}

    bool parseValue(JsonValue& value, int depth);
    bool parseObject(JsonValue& value, int depth);
    bool parseArray(JsonValue& value, int depth);
    bool parseString(std::string& out);
    bool parseEscape(std::string& out);
    bool parseHex4(unsigned& code);
    bool parseNumber(JsonValue& value);
    bool parseLiteral(std::string_view literal);
    void skipSpace();
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool fail(const std::string& message);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

}  // namespace cppmicroservices::loader
