/*
 * Maps a whole regular file read-only and holds the mapping until close or destruction. A null
 * data_ means nothing is mapped. open drops any earlier mapping first, so a failed open leaves the
 * object empty.
 */
#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/filesystem/mapped_file.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fl::filesystem {

mapped_file::~mapped_file() { close(); }

bool mapped_file::open(const upath& path) noexcept
{
    close();
    try {
        if (detail::holds_nul(path.string())) {
            return false;
        }
        // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the S_ISREG test then
        // turns it away.
        const int fd = ::open(detail::native_narrow_name(detail::make_native_access_form(path.string())).c_str(),
                              O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return false;
        }
        struct stat info {};
        void* data = MAP_FAILED;
        // mmap rejects a length of zero, so an empty file counts as a failure.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            // Whoever maps a file here reads all of it at once, so its pages
            // are asked for in one go.
            data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
        }
        ::close(fd);
        // The mapping outlives its descriptor, so fd is not kept.
        if (data == MAP_FAILED) {
            return false;
        }
        data_ = data;
        size_ = static_cast<std::size_t>(info.st_size);
        return true;
    } catch (...) {
        return false;
    }
}

void mapped_file::close() noexcept
{
    if (data_ != nullptr) {
        ::munmap(const_cast<void*>(data_), size_);
        data_ = nullptr;
        size_ = 0;
    }
}

}  // namespace fl::filesystem
