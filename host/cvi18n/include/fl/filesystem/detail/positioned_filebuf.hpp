#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <streambuf>
#include <string>

namespace fl::filesystem::detail {

// A read-only file buffer for files read at many places, such as archives.
// - A seek within the bytes already buffered only moves the read position; a
//   seek elsewhere costs no system call either: the next read starts there.
// - Each read states its own offset, so the file's own position never matters.
// - A request of at least the buffer's size that finds the buffer empty is
//   read straight into the caller's memory, only as many bytes as asked;
//   smaller reads go through the buffer, whose size a long forward pass may
//   raise (set_buffer_size).
// - No read goes past the read end, when one is set (set_read_end): a caller
//   that reads a part of the file, such as an archive member, fills the
//   buffer with that part's bytes and no others.
class positioned_filebuf : public std::streambuf {
public:
    static constexpr std::size_t kBufferSize = 8192;
    static constexpr off_type kNoReadEnd = std::numeric_limits<off_type>::max();

    positioned_filebuf();
    ~positioned_filebuf() override;
    positioned_filebuf(const positioned_filebuf&) = delete;
    positioned_filebuf& operator=(const positioned_filebuf&) = delete;

    // Opens a regular file (or block device) by its wide name for reading;
    // false when it cannot be opened, or names a folder, a FIFO, a socket or a
    // character device.
    bool open(const std::wstring& name);
    // False when nothing was open or closing failed.
    bool close();
    bool is_open() const noexcept { return fd_ >= 0; }

    // Gives the buffer for smaller reads a new size; what it held is dropped
    // and the read position stays. False, changing nothing, for a size of 0
    // or when the memory cannot be had.
    bool set_buffer_size(std::size_t bytes) noexcept;
    std::size_t buffer_size() const noexcept { return bufferSize_; }

    // Reads stop at file offset end, as at the end of the file, until another
    // end is set; kNoReadEnd, as after open and close, reads to the file's end.
    // Buffered bytes at or past end are dropped.
    void set_read_end(off_type end) noexcept;

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type* s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    // The file offset of the next byte to read.
    off_type position() const noexcept;
    // Empties the buffer, leaving the next read at offset.
    void restartAt(off_type offset) noexcept;
    // n, or fewer so that a read of n bytes at offset stops at the read end.
    std::size_t roomBefore(off_type at, std::size_t n) const noexcept;
    // Reads up to n bytes at offset; the count, 0 at the end or on failure.
    std::size_t readAt(char* to, std::size_t n, off_type offset);

    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferSize_ = kBufferSize;
    off_type readEnd_ = kNoReadEnd;
    // The file offset of the buffer's first byte.
    off_type bufferStart_ = 0;
};

}  // namespace fl::filesystem::detail
