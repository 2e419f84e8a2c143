#include "Source.hpp"

#include "Reasons.hpp"
#include "Text.hpp"

#include <fl/filesystem/detail/path_forms.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kestrel::tool {

namespace {

constexpr char kStandardInput[] = "-";
constexpr unsigned char kGzipMagic[] = {0x1F, 0x8B};
constexpr char kGzipReadMode[] = "r";
constexpr char16_t kGzipExtension[] = u"gz";

// Reads the first bytes and goes back to the start; the stream has read nothing yet.
bool startsWithGzipMagic(FILE* file)
{
    unsigned char first[sizeof kGzipMagic] = {};
    const std::size_t got = std::fread(first, 1, sizeof first, file);
    std::rewind(file);
    return got == sizeof first && std::memcmp(first, kGzipMagic, sizeof first) == 0;
}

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

// The library opens the file and says why it cannot. A regular file that
// neither its name nor its first bytes mark as gzip is then read as the
// library opened it. Gzip files, and pipes and devices, which cannot be looked
// into without using up what is read, go through a gzip handle of the tool's
// own over a duplicate of the descriptor, moved back to the start.
bool Source::openFile()
{
    errno = 0;
    if (stream_.io_fopen(path_, MCTT_iostream::kReadBinaryMode) != MCTT_iostream::kOpened) {
        whyNot_ = whyFileNotOpened(path_, errno);
        return false;
    }
    FILE* file = stream_;
    const bool namedGzip = fl::filesystem::detail::extract_extension(path_.string()) == kGzipExtension;
    if (!namedGzip && isRegularFile(path_) && !startsWithGzipMagic(file)) {
        return true;
    }
    const int descriptor = ::dup(::fileno(file));
    const int savedErrno = errno;
    stream_.io_fclose();
    if (descriptor < 0) {
        whyNot_ = std::strerror(savedErrno);
        return false;
    }
    ::lseek(descriptor, 0, SEEK_SET);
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
    gzip_ = gzdopen(descriptor, kGzipReadMode);
    if (gzip_ == nullptr) {
        ::close(descriptor);
        whyNot_ = "out of memory";
        return false;
    }
    stream_.SetFile(gzip_);
    return true;
}

bool Source::isRegularFile(const kestrel::path& file)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::u8path(utf8(file)), error);
}

bool Source::isCompressed() { return gzip_ != nullptr && gzdirect(gzip_) == 0; }

// The stream says whether a read failed; zlib's code on the tool's own gzip
// handle says how.
std::string Source::readFailure()
{
    int code = Z_OK;
    if (gzip_ != nullptr) {
        gzerror(gzip_, &code);
    }
    if (!stream_.io_ferror() && code == Z_OK) {
        return {};
    }
    if (gzip_ == nullptr) {
        return isMember() ? whyMemberCutShort(path_) : "read error";
    }
    switch (code) {
    case Z_BUF_ERROR:
        return "gzip data cut short";
    case Z_DATA_ERROR:
        return "gzip data damaged";
    case Z_ERRNO:
        return std::string("read error: ") + std::strerror(errno);
    case Z_MEM_ERROR:
        return "out of memory";
    default:
        return "read error";
    }
}

}  // namespace kestrel::tool
