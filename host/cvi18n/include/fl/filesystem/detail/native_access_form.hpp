#pragma once

#include <string>

namespace fl::filesystem::detail {

// A wide file name under which the file can be opened: the UTF-16 text as
// UTF-32 wide characters (lone surrogates become U+FFFD).
std::wstring make_native_access_form(const std::u16string& text);

// The name the operating system is given for a wide file name: UTF-8.
std::string native_narrow_name(const std::wstring& wide);

// True when the text holds U+0000, which no file name can: the operating
// system would see only the text before it, and so another file.
bool holds_nul(const std::u16string& text);

}  // namespace fl::filesystem::detail
