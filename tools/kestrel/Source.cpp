#include "Source.hpp"

#include "Reasons.hpp"
#include "Text.hpp"

#include <kestrel/locate/Address.hpp>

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
constexpr char kBinaryReadMode[] = "rb";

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
    } else if (kestrel::locate::IsMemberAddress(path_)) {
        open_ = openMember();
    } else {
        open_ = openFile();
    }
}

Source::~Source() { stream_.io_fclose(); }

bool Source::openStandardInput()
{
    const int descriptor = ::dup(::fileno(stdin));
    FILE* file = descriptor < 0 ? nullptr : ::fdopen(descriptor, kBinaryReadMode);
    if (file == nullptr) {
        whyNot_ = std::strerror(errno);
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        return false;
    }
    return readThroughGzip(file);
}

// The library opens the file and says why it cannot; it reads a file named
// ".gz" as gzip data itself. A regular file that neither its name nor its
// first bytes mark as gzip is then read as the library opened it. Other gzip
// files, and pipes and devices, which cannot be looked into without using up
// what is read, are read as gzip data from their start.
bool Source::openFile()
{
    errno = 0;
    if (stream_.io_fopen(path_, MCTT_iostream::kReadBinaryMode) != MCTT_iostream::kOpened) {
        whyNot_ = whyFileNotOpened(path_, errno);
        return false;
    }
    if (stream_.GzipReaderInUse() != nullptr) {
        return true;
    }
    FILE* file = stream_;
    if (isRegularFile(path_) && !startsWithGzipMagic(file)) {
        return true;
    }
    return readThroughGzip(file);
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

bool Source::readThroughGzip(FILE* file)
{
    stream_.SetGzipFile(file);
    if (stream_.GzipReaderInUse() == nullptr) {
        whyNot_ = "out of memory";
        return false;
    }
    return true;
}

bool Source::isRegularFile(const kestrel::path& file)
{
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::u8path(utf8(file)), error);
}

bool Source::isCompressed()
{
    kestrel::streams::GzipReader* gzip = stream_.GzipReaderInUse();
    return gzip != nullptr && gzip->Compressed();
}

// The stream says whether a read failed; its gzip reader says how.
std::string Source::readFailure()
{
    if (!stream_.io_ferror()) {
        return {};
    }
    const kestrel::streams::GzipReader* gzip = stream_.GzipReaderInUse();
    if (gzip == nullptr) {
        return isMember() ? whyMemberCutShort(path_) : "read error";
    }
    switch (gzip->Failure()) {
    case kestrel::streams::GzipFailure::CutShort:
        return "gzip data cut short";
    case kestrel::streams::GzipFailure::Damaged:
        return "gzip data damaged";
    case kestrel::streams::GzipFailure::NoMemory:
        return "out of memory";
    default:
        return "read error";
    }
}

}  // namespace kestrel::tool
