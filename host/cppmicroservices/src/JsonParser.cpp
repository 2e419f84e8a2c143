#include "JsonParser.hpp"

#include <charconv>
#include <cstdlib>

namespace cppmicroservices::loader {

namespace {

constexpr unsigned kHighSurrogateFirst = 0xD800;
constexpr unsigned kLowSurrogateFirst = 0xDC00;
constexpr unsigned kSurrogateEnd = 0xE000;
constexpr unsigned kSurrogateBits = 10;
constexpr unsigned kSupplementaryBase = 0x10000;
constexpr unsigned kFirstPrintable = 0x20;
constexpr int kHexRadix = 16;
constexpr int kHexDigits = 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void appendUtf8(std::string& out, unsigned code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

bool JsonParser::parse(std::string_view text, JsonValue& value, std::string& error)
{
    JsonParser parser(text);
    parser.skipSpace();
    bool ok = parser.parseValue(value, 0);
    if (ok) {
        parser.skipSpace();
        ok = parser.atEnd() || parser.fail("text after the value");
    }
    error = parser.error_;
    return ok;
}

bool JsonParser::fail(const std::string& message)
{
    error_ = "JSON: " + message + " at offset " + std::to_string(pos_);
    return false;
}

void JsonParser::skipSpace()
{
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
        ++pos_;
    }
}

bool JsonParser::parseValue(JsonValue& value, int depth)
{
    const bool opensContainer = peek() == '{' || peek() == '[';
    if (opensContainer && depth >= kMaxDepth) {
        return fail("nesting too deep");
    }
    switch (peek()) {
    case '{':
        return parseObject(value, depth + 1);
    case '[':
        return parseArray(value, depth + 1);
    case '"': {
        std::string text;
        if (!parseString(text)) {
            return false;
        }
        value = JsonValue::makeString(std::move(text));
        return true;
    }
    case 't':
        value = JsonValue::makeBoolean(true);
        return parseLiteral("true");
    case 'f':
        value = JsonValue::makeBoolean(false);
        return parseLiteral("false");
    case 'n':
        value = JsonValue();
        return parseLiteral("null");
    default:
        return parseNumber(value);
    }
}

bool JsonParser::parseObject(JsonValue& value, int depth)
{
    ++pos_;
    JsonValue::Object members;
    skipSpace();
    if (peek() == '}') {
        ++pos_;
        value = JsonValue::makeObject(std::move(members));
        return true;
    }
    for (;;) {
        skipSpace();
        if (peek() != '"') {
            return fail("expected a key");
        }
        std::string key;
        if (!parseString(key)) {
            return false;
        }
        for (const auto& member : members) {
            if (member.first == key) {
                return fail("duplicate key \"" + key + "\"");
            }
        }
        skipSpace();
        if (peek() != ':') {
            return fail("expected ':'");
        }
        ++pos_;
        skipSpace();
        JsonValue member;
        if (!parseValue(member, depth)) {
            return false;
        }
        members.emplace_back(std::move(key), std::move(member));
        skipSpace();
        if (peek() == ',') {
            ++pos_;
        } else if (peek() == '}') {
            ++pos_;
            value = JsonValue::makeObject(std::move(members));
            return true;
        } else {
            return fail("expected ',' or '}'");
        }
    }
}

bool JsonParser::parseArray(JsonValue& value, int depth)
{
    ++pos_;
    JsonValue::Array elements;
    skipSpace();
    if (peek() == ']') {
        ++pos_;
        value = JsonValue::makeArray(std::move(elements));
        return true;
    }
    for (;;) {
        skipSpace();
        JsonValue element;
        if (!parseValue(element, depth)) {
            return false;
        }
        elements.push_back(std::move(element));
        skipSpace();
        if (peek() == ',') {
            ++pos_;
        } else if (peek() == ']') {
            ++pos_;
            value = JsonValue::makeArray(std::move(elements));
            return true;
        } else {
            return fail("expected ',' or ']'");
        }
    }
}

bool JsonParser::parseString(std::string& out)
{
    ++pos_;
    for (;;) {
        if (atEnd()) {
            return fail("unterminated string");
        }
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return true;
        }
        if (static_cast<unsigned char>(c) < kFirstPrintable) {
            return fail("control character in string");
        }
        if (c == '\\') {
            ++pos_;
            if (!parseEscape(out)) {
                return false;
            }
        } else {
            out += c;
            ++pos_;
        }
    }
}

bool JsonParser::parseEscape(std::string& out)
{
    const char c = peek();
    ++pos_;
    switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail("invalid escape");
    }
    unsigned code = 0;
    if (!parseHex4(code)) {
        return false;
    }
    if (code >= kLowSurrogateFirst && code < kSurrogateEnd) {
        return fail("lone low surrogate");
    }
    if (code >= kHighSurrogateFirst && code < kLowSurrogateFirst) {
        unsigned low = 0;
        if (text_.substr(pos_, 2) != "\\u") {
            return fail("lone high surrogate");
        }
        pos_ += 2;
        if (!parseHex4(low)) {
            return false;
        }
        if (low < kLowSurrogateFirst || low >= kSurrogateEnd) {
            return fail("lone high surrogate");
        }
        code = kSupplementaryBase + ((code - kHighSurrogateFirst) << kSurrogateBits) + (low - kLowSurrogateFirst);
    }
    appendUtf8(out, code);
    return true;
}

bool JsonParser::parseHex4(unsigned& code)
{
    if (pos_ + kHexDigits > text_.size()) {
        return fail("short \\u escape");
    }
    code = 0;
    for (int i = 0; i < kHexDigits; ++i) {
        const char c = text_[pos_++];
        int digit = 0;
        if (isDigit(c)) {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return fail("invalid hex digit");
        }
        code = code * kHexRadix + static_cast<unsigned>(digit);
    }
    return true;
}

// Checks the JSON number grammar itself, since from_chars also takes forms JSON
// forbids (hex, "inf", leading '+', leading zeros).
bool JsonParser::parseNumber(JsonValue& value)
{
    const std::size_t start = pos_;
    if (peek() == '-') {
        ++pos_;
    }
    if (peek() == '0') {
        ++pos_;
    } else if (isDigit(peek())) {
        while (isDigit(peek())) {
            ++pos_;
        }
    } else {
        return fail("unexpected character");
    }
    if (peek() == '.') {
        ++pos_;
        if (!isDigit(peek())) {
            return fail("digit expected after '.'");
        }
        while (isDigit(peek())) {
            ++pos_;
        }
    }
    if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        if (peek() == '+' || peek() == '-') {
            ++pos_;
        }
        if (!isDigit(peek())) {
            return fail("digit expected in exponent");
        }
        while (isDigit(peek())) {
            ++pos_;
        }
    }
    const std::string literal(text_.substr(start, pos_ - start));
    // from_chars reads numbers the same whatever the process locale is.
    double number = 0;
    std::from_chars(literal.data(), literal.data() + literal.size(), number);
    value = JsonValue::makeNumber(number);
    return true;
}

bool JsonParser::parseLiteral(std::string_view literal)
{
    if (text_.substr(pos_, literal.size()) != literal) {
        return fail("unexpected character");
    }
    pos_ += literal.size();
    return true;
}

}  // namespace cppmicroservices::loader
