#include <fl/i18n/string_conversion.hpp>

#include "utf16_fast.hpp"

#include <unicode/ustring.h>

#include <cstring>

namespace fl::i18n {

namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;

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
    // UTF-8 never needs more UTF-16 units than it has bytes.
    out.resize(static_cast<std::size_t>(length));
    int32_t written = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), length, &written, text, length,
                         kReplacementCharacter, nullptr, &err);
    out.resize(U_SUCCESS(err) || err == U_STRING_NOT_TERMINATED_WARNING ? static_cast<std::size_t>(written) : 0);
    return out;
}

std::string to_utf8(const std::u16string& text)
{
    return fast::encode_utf8_text(text.data(), text.data() + text.size(), [](const char16_t* begin, const char16_t* end) {
        const auto length = static_cast<int32_t>(end - begin);
        std::string piece(static_cast<std::size_t>(length) * fast::kMaxBytesPerUnit, '\0');
        int32_t written = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strToUTF8WithSub(piece.data(), static_cast<int32_t>(piece.size()), &written,
                           reinterpret_cast<const UChar*>(begin), length, kReplacementCharacter, nullptr, &err);
        piece.resize(U_SUCCESS(err) || err == U_STRING_NOT_TERMINATED_WARNING ? static_cast<std::size_t>(written) : 0);
        return piece;
    });
}

}  // namespace fl::i18n
