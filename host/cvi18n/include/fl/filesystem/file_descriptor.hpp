#pragma once

#include <cstdio>

namespace fl::filesystem {

// A new descriptor on the open file behind the C file, sharing its position,
// for interfaces that take a descriptor (zlib's gzdopen); -1 when none can be
// had. The caller owns it: it is closed by close_descriptor or by whatever it
// was handed to.
int duplicate_descriptor(std::FILE* file) noexcept;

// Closes a descriptor from duplicate_descriptor: 0, or -1 when closing failed.
int close_descriptor(int descriptor) noexcept;

}  // namespace fl::filesystem
