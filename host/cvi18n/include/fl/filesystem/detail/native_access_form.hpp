#pragma once

#include <string>

namespace fl::filesystem::detail {

// A wide file name under which the file can be opened: the UTF-16 text as
// UTF-32 wide characters (lone surrogates become U+FFFD).
std::wstring make_native_access_form(const std::u16string& text);

// The name the operating system is given for a wide file name: UTF-8.
std::string native_narrow_name(const std::wstring& wide);

}  // namespace fl::filesystem::detail
