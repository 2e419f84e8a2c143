/*
 * Moves names between UTF-16 text and paths unit by unit, as wchar_t has 16 bits here; only
 * native_narrow_name re-encodes, into UTF-8.
 */
#include <fl/filesystem/detail/native_access_form.hpp>

#include <windows.h>

namespace fl::filesystem::detail {

// Windows names are UTF-16 already; lone surrogates are kept, as the file
// system keeps them.
std::wstring make_native_access_form(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

std::string native_narrow_name(const std::wstring& wide)
{
    // WideCharToMultiByte treats a length of 0 as an error.
    if (wide.empty()) {
        return {};
    }
    const auto length = static_cast<int>(wide.size());
    // This call only measures. The length is passed, so no terminator is counted; a failure gives
    // 0 and so an empty result.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, narrow.data(), bytes, nullptr, nullptr);
    }
    return narrow;
}

std::filesystem::path native_filesystem_path(const std::wstring& wide) { return std::filesystem::path(wide); }

std::u16string native_name_text(const std::filesystem::path& name)
{
    const std::wstring& wide = name.native();
    return std::u16string(wide.begin(), wide.end());
}

}  // namespace fl::filesystem::detail
