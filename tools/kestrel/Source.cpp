#include "Source.hpp"

#include "Reasons.hpp"
#include "Text.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrel::tool {

namespace {

constexpr char kStandardInput[] = "-";
// zlib's own buffer; larger than its default so that a plain file or a pipe
// is read in few system calls.
constexpr unsigned kGzipBufferSize = 256 * 1024;

}  // namespace

Source::Source(const std::string& argument, const std::string& encoding)
    : stream_(encoding), path_(pathOf(argument))
{
    if (argument == kStandardInput) {
        standardInput_ = true;
        open_ = openStandardInput();
    } else if (stream_.ScanURL(path_) == MCTT_iostream::kArchiveAddress) {
        open_ = openMember();
    } else {
        open_ = openFile();
    }
}

Source::~Source() { stream_.io_fclose(); }

bool Source::openStandardInput()
{
    const int descriptor = ::dup(::fileno(stdin));
    if (descriptor < 0) {
        whyNot_ = std::strerror(errno);
        return false;
    }
    return readThroughGzip(descriptor);
}

// The library opens the file (and says why it cannot); the tool then reads it
// through a gzip handle of its own over a duplicate of the descriptor, which
// still stands at the start: neither the C file nor the library's gzip handle
// has read anything yet.
bool Source::openFile()
{
    errno = 0;
    if (stream_.io_fopen(path_, MCTT_iostream::kReadBinaryMode) != MCTT_iostream::kOpened) {
        whyNot_ = whyFileNotOpened(path_, errno);
        return false;
    }
    FILE* file = stream_;
    const int descriptor = file != nullptr ? ::dup(::fileno(file)) : -1;
    const int savedErrno = errno;
    stream_.io_fclose();
    if (descriptor < 0) {
        whyNot_ = std::strerror(savedErrno);
        return false;
    }
    return readThroughGzip(descriptor);
}

bool Source::openMember()
{
    errno = 0;
    if (stream_.io_fopen(path_, MCTT_iostream::kReadBinaryMode) == MCTT_iostream::kOpened) {
        return true;
    }
    whyNot_ = whyMemberNotOpened(path_);
    return false;
}

bool Source::readThroughGzip(int descriptor)
{
    gzip_ = gzdopen(descriptor, "r");
    if (gzip_ == nullptr) {
        ::close(descriptor);
        whyNot_ = "out of memory";
        return false;
    }
    gzbuffer(gzip_, kGzipBufferSize);
    stream_.SetFile(gzip_);
    return true;
}

bool Source::isCompressed() { return gzip_ != nullptr && gzdirect(gzip_) == 0; }

std::string Source::readFailure()
{
    if (gzip_ == nullptr) {
        return stream_.io_ferror() ? whyMemberCutShort(path_) : std::string();
    }
    int code = Z_OK;
    const char* text = gzerror(gzip_, &code);
    switch (code) {
    case Z_OK:
        return {};
    case Z_BUF_ERROR:
        return "gzip data cut short";
    case Z_DATA_ERROR:
        return "gzip data damaged";
    case Z_ERRNO:
        return std::string("read error: ") + std::strerror(errno);
    case Z_MEM_ERROR:
        return "out of memory";
    default:
        return text;
    }
}

}  // namespace kestrel::tool
