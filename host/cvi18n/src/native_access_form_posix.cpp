/*
 * Carries POSIX file names between bytes, UTF-16 text and a wide form with one code point per
 * wchar_t. native_name_text escapes bytes that are not valid UTF-8 as lone surrogates, and
 * make_native_access_form keeps those while widening. native_narrow_name turns them back into the
 * same bytes, so a name that is not UTF-8 still reaches its file.
 */
#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/i18n/string_conversion.hpp>

#include "byte_escape.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace fl::filesystem::detail {

namespace {

constexpr wchar_t kReplacementCharacter = 0xFFFD;

}  // namespace

std::wstring make_native_access_form(const std::u16string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U16_NEXT(text.data(), i, length, c);
        const bool kept = !U_IS_SURROGATE(c) || fl::i18n::escape::holds_byte(static_cast<char32_t>(c));
        wide.push_back(kept ? static_cast<wchar_t>(c) : kReplacementCharacter);
    }
    return wide;
}

std::string native_narrow_name(const std::wstring& wide)
{
    std::string narrow;
    narrow.reserve(wide.size());
    for (wchar_t w : wide) {
        const auto c = static_cast<UChar32>(w);
        if (fl::i18n::escape::holds_byte(static_cast<char32_t>(c))) {
            narrow.push_back(fl::i18n::escape::byte_of(static_cast<char32_t>(c)));
            continue;
        }
        // U8_APPEND_UNSAFE checks nothing, and a wchar_t can hold a negative value, one past
        // U+10FFFF or a surrogate, so these become U+FFFD first.
        const UChar32 valid = (c < 0 || c > 0x10FFFF || U_IS_SURROGATE(c)) ? kReplacementCharacter : c;
        uint8_t bytes[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(bytes, n, valid);
        narrow.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    }
    return narrow;
}

std::filesystem::path native_filesystem_path(const std::wstring& wide)
{
    return std::filesystem::path(native_narrow_name(wide));
}

std::u16string native_name_text(const std::filesystem::path& name) { return fl::i18n::to_ustring(name.c_str()); }

}  // namespace fl::filesystem::detail
