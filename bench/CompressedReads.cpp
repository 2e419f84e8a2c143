// Random member reads of a compressed archive through io_fopen, for the
// comparison with a zran-style reader (ZranReads.cpp) over the same members:
// the archive is opened (indexed, seek points recorded) first, untimed, then
// each listed member is opened by its address, read whole and closed, and
// each of those is timed. With --seek-data, it prints the size of the seek
// points instead.
//
// usage: kestrel_compressed_reads ARCHIVE READS   (READS: lines "offset<TAB>size<TAB>name")
//        kestrel_compressed_reads --seek-data ARCHIVE
// Prints one JSON object. Exit status 0, 1 when a read fails or gives the
// wrong length, 2 for a usage error.

#include <kestrel/archive/CompressedArchiveBytes.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr std::size_t kReadSize = std::size_t{64} * 1024;
// What a point costs beside its window in a saved form: two offsets, bits, check.
constexpr std::size_t kPointFields = 8 + 8 + 1 + 1;

struct Member {
    std::uint64_t size;
    std::string name;
};

std::vector<Member> readList(const char* file)
{
    std::vector<Member> members;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::uint64_t offset = 0;
        Member member;
        fields >> offset >> member.size;
        fields.ignore(1);
        std::getline(fields, member.name);
        members.push_back(member);
    }
    return members;
}

kestrel::path pathOf(const std::string& text) { return kestrel::path(fl::i18n::to_ustring(text.c_str()), true); }

// Opens, reads whole and closes one member; its length, or -1.
long long readMember(const std::string& address, std::vector<char>& buffer)
{
    MCTT_iostream stream;
    if (stream.io_fopen(pathOf(address), "rb") != MCTT_iostream::kOpened) {
        return -1;
    }
    long long total = 0;
    for (;;) {
        const std::size_t got = stream.io_fread(buffer.data(), 1, buffer.size());
        total += static_cast<long long>(got);
        if (got < buffer.size()) {
            break;
        }
    }
    const bool failed = stream.io_ferror() != 0;
    stream.io_fclose();
    return failed ? -1 : total;
}

// The compressed file by positioned reads, for the scan that makes the points.
class FileBytes final : public kestrel::archive::ArchiveBytes {
public:
    explicit FileBytes(int fd) : fd_(fd) {}
    std::unique_ptr<kestrel::archive::ByteCursor> NewCursor() const override { return std::make_unique<Cursor>(fd_); }

private:
    class Cursor final : public kestrel::archive::ByteCursor {
    public:
        explicit Cursor(int fd) : fd_(fd) {}
        std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override
        {
            std::size_t done = 0;
            while (done < size) {
                const ssize_t got = ::pread(fd_, static_cast<char*>(buffer) + done, size - done,
                                            static_cast<off_t>(offset + done));
                if (got <= 0) {
                    shortfall_ = got < 0 ? kestrel::archive::ByteShortfall::Damaged : kestrel::archive::ByteShortfall::End;
                    return done;
                }
                done += static_cast<std::size_t>(got);
            }
            shortfall_ = kestrel::archive::ByteShortfall::None;
            return done;
        }
        kestrel::archive::ByteShortfall Shortfall() const override { return shortfall_; }

    private:
        int fd_;
        kestrel::archive::ByteShortfall shortfall_ = kestrel::archive::ByteShortfall::None;
    };
    int fd_;
};

kestrel::archive::Compression FormatOf(int fd)
{
    unsigned char magic[6] = {};
    if (::pread(fd, magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic)) {
        return kestrel::archive::Compression::None;
    }
    if (magic[0] == 0x1F && magic[1] == 0x8B) {
        return kestrel::archive::Compression::Gzip;
    }
    if (magic[0] == 0xFD && magic[1] == '7') {
        return kestrel::archive::Compression::Xz;
    }
    return kestrel::archive::Compression::Zstd;
}

// The points the scan of the archive records: the whole decompressed stream
// read in order through the scan cursor, as the tar scan reads it.
int seekData(const char* archive)
{
    const int fd = ::open(archive, O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", archive);
        return kFailed;
    }
    auto bytes = kestrel::archive::CompressedArchiveBytes::ForScan(std::make_shared<const FileBytes>(fd), FormatOf(fd));
    if (bytes == nullptr) {
        return kFailed;
    }
    {
        std::unique_ptr<kestrel::archive::ByteCursor> scan = bytes->NewScanCursor();
        std::vector<char> buffer(kReadSize * 4);
        std::uint64_t offset = 0;
        for (std::size_t got; (got = scan->ReadAt(offset, buffer.data(), buffer.size())) == buffer.size();) {
            offset += got;
        }
    }
    const kestrel::archive::SeekIndex& index = bytes->Index();
    std::size_t windows = 0;
    for (const kestrel::archive::SeekPoint& point : index.points) {
        windows += point.window.size();
    }
    std::printf("{\"points\": %zu, \"seek_bytes\": %zu, \"uncompressed\": %llu}\n", index.points.size(),
                windows + index.points.size() * kPointFields, static_cast<unsigned long long>(index.uncompressedSize));
    ::close(fd);
    return kOk;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--seek-data") {
        return seekData(argv[2]);
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE READS | --seek-data ARCHIVE\n", argv[0]);
        return kUsageError;
    }
    const std::vector<Member> members = readList(argv[2]);
    std::vector<char> buffer(kReadSize);
    const std::string archive = argv[1];
    if (members.empty() || readMember(archive + "#" + members.front().name, buffer) < 0) {
        std::fprintf(stderr, "cannot read the first member of %s\n", argv[1]);
        return kFailed;
    }
    double total = 0;
    double worst = 0;
    unsigned long long bytes = 0;
    for (const Member& member : members) {
        const auto start = std::chrono::steady_clock::now();
        const long long got = readMember(archive + "#" + member.name, buffer);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (got != static_cast<long long>(member.size)) {
            std::fprintf(stderr, "%s: %lld bytes, not %llu\n", member.name.c_str(), got,
                         static_cast<unsigned long long>(member.size));
            return kFailed;
        }
        total += ms;
        worst = std::max(worst, ms);
        bytes += static_cast<unsigned long long>(got);
    }
    std::printf("{\"mean_ms\": %.4f, \"worst_ms\": %.4f, \"bytes\": %llu, \"reads\": %zu}\n", total / members.size(),
                worst, bytes, members.size());
    return kOk;
}
