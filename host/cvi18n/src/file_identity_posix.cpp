/*
 * Describes a file by device, inode number, size and modification time, taken from stat for a path
 * or from fstat for an open descriptor. Both routes share identity_of, so an unchanged file gives
 * the same fields either way. The caller's identity is assigned only after the system call has
 * succeeded.
 */
#include "native_file.hpp"

#include <fl/filesystem/detail/native_access_form.hpp>
#include <fl/filesystem/file_identity.hpp>

#include <sys/stat.h>

namespace fl::filesystem {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

file_identity identity_of(const struct stat& info)
{
    file_identity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.file_number = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    // Seconds are widened to 64 bits before scaling; 2 s and 5 ns give 2000000005.
    identity.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * kNanosecondsPerSecond + info.st_mtim.tv_nsec;
    return identity;
}

}  // namespace

bool identify_file(const upath& path, file_identity& identity) noexcept
{
    try {
        if (detail::holds_nul(path.string())) {
            return false;
        }
        struct stat info {};
        // stat follows symbolic links, so a link yields its target's identity.
        if (::stat(detail::native_narrow_name(detail::make_native_access_form(path.string())).c_str(), &info) != 0) {
            return false;
        }
        identity = identity_of(info);
        return true;
    } catch (...) {
        return false;
    }
}

namespace detail {

bool identify_handle(int handle, file_identity& identity)
{
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        return false;
    }
    identity = identity_of(info);
    return true;
}

}  // namespace detail
}  // namespace fl::filesystem
