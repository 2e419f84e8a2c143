#include <fl/i18n/string_conversion.hpp>

#include "byte_escape.hpp"
#include "utf16_fast.hpp"
#include "utf8_fast.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstring>

namespace fl::i18n {

namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;

// Valid UTF-8 through the fast path, which takes all of it (its valid text
// is ICU's: no overlong forms, surrogates or values past U+10FFFF); an empty
// text when the bytes are not valid UTF-8.
bool convert_valid_utf8(const char* text, int32_t length, std::u16string& out)
{
    // UTF-8 never needs more UTF-16 units than it has bytes.
    out.resize(static_cast<std::size_t>(length));
    const auto bytes = static_cast<std::size_t>(length);
    const fast::progress done = fast::decode_utf8(text, bytes, out.data(), bytes);
    out.resize(done.consumed == bytes ? done.written : 0);
    return done.consumed == bytes;
}

// Each whole character as itself, each byte of what is not one escaped.
std::u16string convert_with_escapes(const char* text, int32_t length)
{
    std::u16string out;
    out.reserve(static_cast<std::size_t>(length));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            for (int32_t k = start; k < i; ++k) {
                out.push_back(escape::of_byte(bytes[k]));
            }
            continue;
        }
        char16_t units[U16_MAX_LENGTH];
        int32_t n = 0;
        U16_APPEND_UNSAFE(units, n, c);
        out.append(units, static_cast<std::size_t>(n));
    }
    return out;
}

// A piece that holds lone surrogates: the escaped bytes given back, the other
// lone surrogates as U+FFFD, whole characters as their UTF-8.
std::string encode_with_escapes(const char16_t* begin, const char16_t* end)
{
    std::string out;
    const auto length = static_cast<int32_t>(end - begin);
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(begin, i, length, c);
        if (escape::holds_byte(static_cast<char32_t>(c))) {
            out.push_back(escape::byte_of(static_cast<char32_t>(c)));
            continue;
        }
        uint8_t bytes[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(bytes, n, U_IS_SURROGATE(c) ? kReplacementCharacter : c);
        out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

std::string to_string(const std::u16string& text, const converter<char, char16_t>& encoder)
{
    return encoder.convert(text.data(), text.data() + text.size());
}

std::u16string to_ustring(const char* text)
{
    std::u16string out;
    if (text == nullptr || *text == '\0') {
        return out;
    }
    const auto length = static_cast<int32_t>(std::strlen(text));
    if (convert_valid_utf8(text, length, out)) {
        return out;
    }
    return convert_with_escapes(text, length);
}

std::string to_utf8(const std::u16string& text)
{
    return fast::encode_utf8_text(text.data(), text.data() + text.size(), encode_with_escapes);
}

}  // namespace fl::i18n
