#pragma once

#include <fl/filesystem/basic_path.hpp>

#include <cstdio>
#include <string>

namespace fl::filesystem {

// A C file opened on the named file with the C fopen mode, or null. The path's
// text is given to the operating system in UTF-8 on Linux and as its UTF-16
// wide name (_wfopen) on Windows, where "r" opens in text mode and "rb" in
// binary mode; a text holding U+0000 names no file and gives null.
std::FILE* fopen(const upath& path, const std::string& mode);

}  // namespace fl::filesystem
