#pragma once

#include <fl/filesystem/basic_path.hpp>

namespace Corvane::builtin::builtinreg {

// The path of a builtin module's library, given relative to the installation
// root ("bin/win64/<module>.dll"). The registry keeps paths relative; this
// returns the relative text as a path (empty for null or empty text).
fl::filesystem::upath getBuiltinLibraryPath(const char16_t* relativePath);

}  // namespace Corvane::builtin::builtinreg
