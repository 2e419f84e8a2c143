#include <fl/i18n/string_conversion.hpp>

#include "byte_escape.hpp"
#include "unicode_codec.hpp"
#include "utf16_fast.hpp"

#include <cstring>

namespace fl::i18n {

namespace {

// A piece that holds lone surrogates: each U+DC80..U+DCFF given back as the
// byte it stands for, the others as U+FFFD, whole characters as their UTF-8.
std::string encode_with_escapes(const char16_t* begin, const char16_t* end)
{
    std::string out;
    for (const char16_t* p = begin; p != end;) {
        // A low surrogate reached here is lone: a pair is taken whole below.
        if (escape::holds_byte(*p)) {
            out.push_back(escape::byte_of(*p++));
            continue;
        }
        unicode::append_utf8(out, unicode::next_code_point(p, end));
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
    if (text == nullptr) {
        return out;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* const end = p + std::strlen(text);
    while (p != end) {
        const unicode::step s = unicode::next_utf8(p, end);
        if (s.kind == unicode::step_kind::character) {
            char16_t units[2];
            out.append(units, unicode::to_utf16_units(s.value, units));
        } else {
            // Covers cut sequences as well as invalid ones: E2 82 at the end of the text becomes
            // two escaped units.
            for (std::size_t k = 0; k < s.length; ++k) {
                out.push_back(escape::of_byte(p[k]));
            }
        }
        p += s.length;
    }
    return out;
}

std::string to_utf8(const std::u16string& text)
{
    return fast::encode_utf8_text(text.data(), text.data() + text.size(), encode_with_escapes);
}

}  // namespace fl::i18n
