#include "native_file.hpp"

#include <fl/filesystem/detail/native_access_form.hpp>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fl::filesystem::detail {

int open_for_positioned_reading(const std::wstring& name)
{
    // Without blocking, so that a FIFO cannot hold the open up; only files
    // with an end are kept: an archive read from a FIFO or a device such as
    // /dev/zero would never finish indexing.
    const int fd = ::open(native_narrow_name(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool close_positioned(int handle) { return ::close(handle) == 0; }

std::size_t read_at(int handle, char* to, std::size_t n, std::int64_t offset, bool* failed)
{
    // pread may give fewer bytes than asked before the end (a signal, a
    // large request), so it is asked again until the end or a failure.
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(handle, to + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            if (failed != nullptr) {
                *failed = true;
            }
            break;
        }
    }
    return done;
}

std::int64_t file_size(int handle)
{
    struct stat info {};
    return ::fstat(handle, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

}  // namespace fl::filesystem::detail
