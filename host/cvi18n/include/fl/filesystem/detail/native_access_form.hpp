#pragma once

#include <filesystem>
#include <string>

namespace fl::filesystem::detail {

// A wide file name under which the file can be opened. On Windows it is the
// UTF-16 text itself; elsewhere the UTF-16 text as UTF-32 wide characters, a
// lone U+DC80..U+DCFF kept (it stands for a byte of a name that is not UTF-8,
// see to_ustring) and other lone surrogates becoming U+FFFD.
std::wstring make_native_access_form(const std::u16string& text);

// The narrow name of a wide file name: UTF-8, each U+DC80..U+DCFF given back
// as the byte it stands for, other surrogates becoming U+FFFD.
std::string native_narrow_name(const std::wstring& wide);

// The standard library's path for a wide file name, naming the same file.
std::filesystem::path native_filesystem_path(const std::wstring& wide);

// The text of a name the operating system gave (narrow names on Linux through
// to_ustring, so that the text opens the same file again; UTF-16 names on
// Windows as they are).
std::u16string native_name_text(const std::filesystem::path& name);

// True when the text holds U+0000, which no file name can: the operating
// system would see only the text before it, and so another file.
inline bool holds_nul(const std::u16string& text) { return text.find(u'\0') != std::u16string::npos; }

}  // namespace fl::filesystem::detail
