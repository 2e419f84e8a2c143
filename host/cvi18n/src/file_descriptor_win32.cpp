/*
 * Duplicates a stream's C runtime descriptor for the caller to close. _fileno can give -2, which
 * becomes -1 here.
 */
#include <fl/filesystem/file_descriptor.hpp>

#include <io.h>
#include <stdio.h>

namespace fl::filesystem {

int duplicate_descriptor(std::FILE* file) noexcept
{
    if (file == nullptr) {
        return -1;
    }
    const int descriptor = ::_fileno(file);
    return descriptor < 0 ? -1 : ::_dup(descriptor);
}

int close_descriptor(int descriptor) noexcept { return ::_close(descriptor) == 0 ? 0 : -1; }

}  // namespace fl::filesystem
