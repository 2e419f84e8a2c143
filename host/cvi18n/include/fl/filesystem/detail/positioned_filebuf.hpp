#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>

namespace fl::filesystem::detail {

// A read-only file buffer for files read at many places, such as archives.
// - A seek within the bytes already buffered only moves the read position; a
//   seek elsewhere costs no system call either: the next read starts there.
// - Each read states its own offset, so the file's own position never matters.
// - A request for more than kDirectReadMin bytes that finds the buffer empty
//   is read straight into the caller's memory, only as many bytes as asked;
//   smaller reads go through the buffer, whose size a long forward pass may
//   raise (set_buffer_size).
// - positioned_read reads exactly the bytes asked at a stated offset, past the
//   buffer and the read position.
class positioned_filebuf : public std::streambuf {
public:
    static constexpr std::size_t kBufferSize = 8192;
    static constexpr std::size_t kDirectReadMin = 512;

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

    // Reads n bytes at offset into to, fewer only at the end of the file or on
    // a read error; the count. The buffer and the read position are left
    // alone, so callers that know how much they want pay for no more.
    std::size_t positioned_read(char* to, std::size_t n, off_type offset);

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
    // Reads up to n bytes at offset; the count, 0 at the end or on failure.
    std::size_t readAt(char* to, std::size_t n, off_type offset);

    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferSize_ = kBufferSize;
    // The file offset of the buffer's first byte.
    off_type bufferStart_ = 0;
};

}  // namespace fl::filesystem::detail
