/*
 * Reads a file through a stream buffer that states the offset of each read instead of relying on
 * the file's own position. bufferStart_ is the file offset of eback(), so the stream's position
 * follows from it and gptr(), and whatever changes the get area must keep the two in step.
 * underflow and xsgetn read on from that position, up to readEnd_. Seeks read nothing: they move
 * gptr() or empty the buffer.
 */
#include <fl/filesystem/detail/positioned_filebuf.hpp>

#include "native_file.hpp"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace fl::filesystem::detail {

namespace {

const std::streambuf::pos_type kBadPosition(std::streambuf::off_type(-1));

}  // namespace

positioned_filebuf::positioned_filebuf() : buffer_(new char[kBufferSize]) { restartAt(0); }

positioned_filebuf::~positioned_filebuf() { close(); }

bool positioned_filebuf::open(const std::wstring& name)
{
    if (is_open()) {
        return false;
    }
    fd_ = open_for_positioned_reading(name);
    // A read limit does not outlive its file, so set_read_end has to come after open.
    readEnd_ = kNoReadEnd;
    restartAt(0);
    return is_open();
}

bool positioned_filebuf::close()
{
    if (!is_open()) {
        return false;
    }
    const bool closed = close_positioned(fd_);
    // The descriptor is given up even when closing failed, so it is not closed twice.
    fd_ = -1;
    readEnd_ = kNoReadEnd;
    restartAt(0);
    return closed;
}

positioned_filebuf::off_type positioned_filebuf::position() const noexcept
{
    return bufferStart_ + (gptr() - eback());
}

// Leaves the get area empty at offset, so that the next read has to fetch from there.
void positioned_filebuf::restartAt(off_type offset) noexcept
{
    bufferStart_ = offset;
    setg(buffer_.get(), buffer_.get(), buffer_.get());
}

std::size_t positioned_filebuf::readAt(char* to, std::size_t n, off_type offset)
{
    return is_open() && n > 0 ? read_at(fd_, to, n, static_cast<std::int64_t>(offset)) : 0;
}

bool positioned_filebuf::set_buffer_size(std::size_t bytes) noexcept
{
    if (bytes == 0) {
        return false;
    }
    // Allocated before anything changes, so a failure leaves the old buffer and its contents in
    // use.
    std::unique_ptr<char[]> buffer;
    try {
        buffer.reset(new char[bytes]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Taken while the get area still describes the old buffer; unread bytes are dropped and
    // fetched again from here.
    const off_type at = position();
    buffer_ = std::move(buffer);
    bufferSize_ = bytes;
    restartAt(at);
    return true;
}

// Also cuts back what is already buffered. With 50 bytes buffered from offset 100 and gptr() at
// 110, an end of 130 leaves 20 bytes to read; with gptr() at 140 the buffer is emptied and the
// next read reports the end.
void positioned_filebuf::set_read_end(off_type end) noexcept
{
    readEnd_ = end;
    if (end >= bufferStart_ + (egptr() - eback())) {
        return;
    }
    const off_type at = position();
    if (at >= end) {
        restartAt(at);
    } else {
        setg(eback(), gptr(), eback() + (end - bufferStart_));
    }
}

std::size_t positioned_filebuf::roomBefore(off_type at, std::size_t n) const noexcept
{
    if (at >= readEnd_) {
        return 0;
    }
    const auto room = static_cast<std::make_unsigned_t<off_type>>(readEnd_ - at);
    // Compared before narrowing, as the room may exceed what std::size_t holds.
    return room < n ? static_cast<std::size_t>(room) : n;
}

positioned_filebuf::int_type positioned_filebuf::underflow()
{
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    const off_type at = position();
    const std::size_t got = readAt(buffer_.get(), roomBefore(at, bufferSize_), at);
    // Set even when nothing was read: the position stays the same, and a later call tries the file
    // again.
    bufferStart_ = at;
    setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
    return got == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

std::streamsize positioned_filebuf::xsgetn(char_type* s, std::streamsize n)
{
    std::streamsize done = 0;
    while (done < n) {
        const std::streamsize buffered = egptr() - gptr();
        if (buffered > 0) {
            const std::streamsize take = std::min(buffered, n - done);
            std::memcpy(s + done, gptr(), static_cast<std::size_t>(take));
            gbump(static_cast<int>(take));
            done += take;
            continue;
        }
        const auto wanted = static_cast<std::size_t>(n - done);
        // The buffer is empty here, so a large request can go straight to the caller's memory
        // without upsetting the order of bytes.
        if (wanted >= bufferSize_) {
            const off_type at = position();
            const std::size_t got = readAt(s + done, roomBefore(at, wanted), at);
            restartAt(at + static_cast<off_type>(got));
            done += static_cast<std::streamsize>(got);
            if (got < wanted) {
                break;
            }
            continue;
        }
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
            break;
        }
    }
    return done;
}

positioned_filebuf::pos_type positioned_filebuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                          std::ios_base::openmode which)
{
    off_type base = 0;
    if (dir == std::ios_base::cur) {
        base = position();
    } else if (dir == std::ios_base::end) {
        // Counted from the file's real size, whatever readEnd_ says.
        const std::int64_t size = is_open() ? file_size(fd_) : -1;
        if (size < 0) {
            return kBadPosition;
        }
        base = static_cast<off_type>(size);
    }
    return seekpos(pos_type(base + off), which);
}

positioned_filebuf::pos_type positioned_filebuf::seekpos(pos_type pos, std::ios_base::openmode which)
{
    const off_type target = off_type(pos);
    if (!is_open() || (which & std::ios_base::in) == 0 || target < 0) {
        return kBadPosition;
    }
    // The end of the buffer counts as inside: with 50 bytes from offset 100, targets 100 to 150
    // only move gptr().
    if (target >= bufferStart_ && target <= bufferStart_ + (egptr() - eback())) {
        setg(eback(), eback() + (target - bufferStart_), egptr());
    } else {
        restartAt(target);
    }
    return pos;
}

}  // namespace fl::filesystem::detail
