/*
 * Duplicates a stream's descriptor, so the copy outlives fclose and its owner must close it; any
 * failure gives -1.
 */
#include <fl/filesystem/file_descriptor.hpp>

#include <unistd.h>

namespace fl::filesystem {

int duplicate_descriptor(std::FILE* file) noexcept
{
    if (file == nullptr) {
        return -1;
    }
    const int descriptor = ::fileno(file);
    return descriptor < 0 ? -1 : ::dup(descriptor);
}

int close_descriptor(int descriptor) noexcept { return ::close(descriptor) == 0 ? 0 : -1; }

}  // namespace fl::filesystem
