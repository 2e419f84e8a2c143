#pragma once

#include <fl/filesystem/basic_path.hpp>

#include <cstdint>

namespace fl::filesystem {

// What tells one file from another and one version of a file from the next,
// as the file system records it: the device and the file's number on it (on
// Windows the volume serial number and the 64-bit file index), the size, and
// the last modification time in nanoseconds since 1970 (Windows keeps it in
// steps of 100 ns). A rewrite that keeps the size and restores the time is not
// seen here; callers that must see it check the content as well.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t file_number = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;

    friend bool operator==(const file_identity& a, const file_identity& b)
    {
        return a.device == b.device && a.file_number == b.file_number && a.size == b.size
               && a.modified_ns == b.modified_ns;
    }
    friend bool operator!=(const file_identity& a, const file_identity& b) { return !(a == b); }
};

// The identity of the file at path, following symbolic links; false when it
// cannot be had.
bool identify_file(const upath& path, file_identity& identity) noexcept;

}  // namespace fl::filesystem
