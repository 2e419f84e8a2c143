#pragma once

#include <fl/filesystem/basic_path.hpp>
#include <fl/filesystem/file_identity.hpp>

#include <cstddef>
#include <cstdint>

namespace fl::filesystem::detail {

// A file opened for reading at stated offsets only, shared by any number of
// threads: a read names its offset and moves no position of the file's own
// (pread; on Windows ReadFile with the offset in its OVERLAPPED), so reads
// from several threads at once neither wait for each other's seeks nor see
// them. It has no buffer: callers read in blocks of their own.
class positioned_file {
public:
    static constexpr std::int64_t kUnknownSize = -1;

    positioned_file() = default;
    ~positioned_file();
    positioned_file(const positioned_file&) = delete;
    positioned_file& operator=(const positioned_file&) = delete;

    // Opens the file of path as basic_ifstream does: the path's text through
    // make_native_access_form, without excluding other readers or writers.
    // False when it cannot be opened, when the text holds U+0000, or when it
    // names a folder, a FIFO, a socket or a character device, which have no
    // end to read to; also when a file is already open.
    bool open(const upath& path);
    // False when nothing was open or closing failed.
    bool close();
    bool is_open() const noexcept { return handle_ >= 0; }

    // Copies up to n bytes at offset into to and returns how many: fewer than
    // n only at the end of the file, or when the read failed, which *failed
    // then says. Safe from several threads at once.
    std::size_t read_at(void* to, std::size_t n, std::uint64_t offset, bool* failed) const;
    // The identity of the open file, taken from the open file itself so that
    // it describes the bytes read even after the name is given to another
    // file; false when closed or when it cannot be had.
    bool identify(file_identity& identity) const noexcept;
    // The file's size in bytes when opened, or kUnknownSize.
    std::int64_t size() const noexcept { return size_; }

private:
    int handle_ = -1;
    std::int64_t size_ = kUnknownSize;
};

}  // namespace fl::filesystem::detail
