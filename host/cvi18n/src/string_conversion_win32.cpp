#include <fl/i18n/string_conversion.hpp>

#include "unicode_codec.hpp"

#include <cstring>

namespace fl::i18n {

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
        char16_t units[2];
        const std::size_t n = unicode::to_utf16_units(
            s.kind == unicode::step_kind::character ? s.value : unicode::kReplacementCharacter, units);
        out.append(units, n);
        p += s.length;
    }
    return out;
}

std::string to_utf8(const std::u16string& text)
{
    std::string out;
    for (const char16_t* p = text.data(); p != text.data() + text.size();) {
        unicode::append_utf8(out, unicode::next_code_point(p, text.data() + text.size()));
    }
    return out;
}

}  // namespace fl::i18n
