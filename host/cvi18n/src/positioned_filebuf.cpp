#include <fl/filesystem/detail/positioned_filebuf.hpp>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fl::filesystem::detail {

namespace {

const std::streambuf::pos_type kBadPosition(std::streambuf::off_type(-1));

}  // namespace

positioned_filebuf::positioned_filebuf() : buffer_(new char[kBufferSize]) { restartAt(0); }

positioned_filebuf::~positioned_filebuf() { close(); }

bool positioned_filebuf::open(const std::string& name)
{
    if (is_open()) {
        return false;
    }
    // Without blocking, so that a FIFO cannot hold the open up; only files
    // with an end are kept: an archive read from a FIFO or a device such as
    // /dev/zero would never finish indexing.
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    restartAt(0);
    return true;
}

bool positioned_filebuf::close()
{
    if (!is_open()) {
        return false;
    }
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    restartAt(0);
    return closed;
}

positioned_filebuf::off_type positioned_filebuf::position() const noexcept
{
    return bufferStart_ + (gptr() - eback());
}

void positioned_filebuf::restartAt(off_type offset) noexcept
{
    bufferStart_ = offset;
    setg(buffer_.get(), buffer_.get(), buffer_.get());
}

std::size_t positioned_filebuf::readAt(char* to, std::size_t n, off_type offset)
{
    if (!is_open()) {
        return 0;
    }
    for (;;) {
        const ssize_t got = ::pread(fd_, to, n, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return 0;
        }
    }
}

positioned_filebuf::int_type positioned_filebuf::underflow()
{
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    const off_type at = position();
    const std::size_t got = readAt(buffer_.get(), kBufferSize, at);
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
        if (wanted > kDirectReadMin) {
            const off_type at = position();
            const std::size_t got = readAt(s + done, wanted, at);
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
        struct stat info {};
        if (!is_open() || ::fstat(fd_, &info) != 0) {
            return kBadPosition;
        }
        base = static_cast<off_type>(info.st_size);
    }
    return seekpos(pos_type(base + off), which);
}

positioned_filebuf::pos_type positioned_filebuf::seekpos(pos_type pos, std::ios_base::openmode which)
{
    const off_type target = off_type(pos);
    if (!is_open() || (which & std::ios_base::in) == 0 || target < 0) {
        return kBadPosition;
    }
    if (target >= bufferStart_ && target <= bufferStart_ + (egptr() - eback())) {
        setg(eback(), eback() + (target - bufferStart_), egptr());
    } else {
        restartAt(target);
    }
    return pos;
}

}  // namespace fl::filesystem::detail
