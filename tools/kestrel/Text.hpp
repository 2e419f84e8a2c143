#pragma once

#include <kestrel/platform/path.hpp>
#include <kestrel/platform/ustring.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <string>

namespace kestrel::tool {

// Command-line arguments and output are UTF-8; the library's texts are UTF-16.
inline kestrel::path pathOf(const std::string& argument) { return kestrel::path(fl::i18n::to_ustring(argument.c_str()), true); }
inline std::string utf8(const kestrel::ustring& text) { return fl::i18n::to_utf8(text); }
inline std::string utf8(const kestrel::path& file) { return fl::i18n::to_utf8(file.string()); }

}  // namespace kestrel::tool
