// The archive index and member reads: building the index of a 100 000-member
// archive with MCTT_TarFile::Open, and opening, reading whole and closing
// 10 000 random members of it through io_fopen, as users open them, each
// against native floors: the archive read with pread in 256 KiB blocks (or
// mapped into memory), its headers parsed and the names in a sorted vector
// (sorted only when the scan's order is not sorted already, as the index does);
// a hash of the names and one pread of exactly each member's bytes. The other
// baselines (GNU tar, bsdtar, Python's tarfile) run in run.py.

#include "BenchData.hpp"

#include <kestrel/archive/MCTT_TarFile.hpp>
#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr int32_t kOpened = 0;
constexpr std::size_t kBlock = 64 * 1024;

// The ustar header fields the floor reads.
constexpr std::size_t kHeaderBlock = 512;
constexpr std::size_t kNameField = 100;
constexpr std::size_t kSizeOffset = 124;
constexpr std::size_t kSizeField = 12;
constexpr std::size_t kPrefixOffset = 345;
constexpr std::size_t kPrefixField = 155;
constexpr unsigned kOctalBase = 8;

// A read-only mapping of a whole file; empty when it cannot be made.
class Mapping {
public:
    explicit Mapping(const std::string& name)
    {
        fd_ = ::open(name.c_str(), O_RDONLY);
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size <= 0) {
            return;
        }
        void* base = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd_, 0);
        if (base != MAP_FAILED) {
            base_ = static_cast<const char*>(base);
            size_ = static_cast<std::size_t>(info.st_size);
        }
    }
    ~Mapping()
    {
        if (base_ != nullptr) {
            ::munmap(const_cast<char*>(base_), size_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    const char* data() const { return base_; }
    std::size_t size() const { return size_; }
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
    const char* base_ = nullptr;
    std::size_t size_ = 0;
};

std::string_view field(const char* header, std::size_t offset, std::size_t width)
{
    const char* start = header + offset;
    const void* nul = std::memchr(start, '\0', width);
    return {start, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : width};
}

uint64_t octal(std::string_view digits)
{
    uint64_t value = 0;
    for (const char c : digits) {
        if (c >= '0' && c < '0' + static_cast<char>(kOctalBase)) {
            value = value * kOctalBase + static_cast<uint64_t>(c - '0');
        }
    }
    return value;
}

// Each entry's name, data offset and length, as the floor's scan finds them;
// names with a ustar prefix are joined in `joined`, which owns them.
struct FloorEntry {
    std::string_view name;
    uint64_t offset;
    uint64_t size;
};

template <class Visit>
void scanHeaders(const Mapping& map, std::deque<std::string>& joined, Visit visit)
{
    for (std::size_t at = 0; at + kHeaderBlock <= map.size();) {
        const char* header = map.data() + at;
        if (header[0] == '\0') {
            break;
        }
        std::string_view name = field(header, 0, kNameField);
        const std::string_view prefix = field(header, kPrefixOffset, kPrefixField);
        if (!prefix.empty()) {
            joined.push_back(std::string(prefix) + "/" + std::string(name));
            name = joined.back();
        }
        const uint64_t size = octal(field(header, kSizeOffset, kSizeField));
        visit(FloorEntry{name, at + kHeaderBlock, size});
        at += kHeaderBlock + (size + kHeaderBlock - 1) / kHeaderBlock * kHeaderBlock;
    }
}

// Only Open is timed: taking the index down again is not part of building it,
// and neither baseline pays for it (tar exits, Python keeps its list).
void BM_ArchiveOpen(benchmark::State& state)
{
    const kestrel::path archivePath = BenchData::path(BenchData::kArchive);
    for (auto _ : state) {
        auto archive = std::make_unique<MCTT_TarFile>();
        if (archive->Open(archivePath) != kOpened) {
            state.SkipWithError("MCTT_TarFile::Open failed on the archive");
            break;
        }
        state.PauseTiming();
        archive.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ArchiveOpen)->Unit(benchmark::kMillisecond);

void BM_ArchiveOpenFloor(benchmark::State& state)
{
    const std::string name = BenchData::file(BenchData::kArchive);
    std::size_t entries = 0;
    for (auto _ : state) {
        const Mapping map(name);
        if (map.data() == nullptr) {
            state.SkipWithError("the archive cannot be mapped");
            break;
        }
        std::deque<std::string> joined;
        std::vector<std::string_view> names;
        scanHeaders(map, joined, [&](const FloorEntry& entry) { names.push_back(entry.name); });
        if (!std::is_sorted(names.begin(), names.end())) {
            std::sort(names.begin(), names.end());
        }
        entries = names.size();
        benchmark::DoNotOptimize(names.data());
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ArchiveOpenFloor)->Unit(benchmark::kMillisecond);

constexpr std::size_t kPreadBlock = 256 * 1024;

// The floor without a mapping: the archive read in blocks of kPreadBlock with
// pread, each header parsed where it lies (a header never straddles a block,
// which is a multiple of 512), its name copied into a vector of strings that
// is sorted only when the scan's order is not sorted already.
void BM_ArchiveOpenPreadFloor(benchmark::State& state)
{
    const std::string name = BenchData::file(BenchData::kArchive);
    std::size_t entries = 0;
    std::vector<char> block(kPreadBlock);
    for (auto _ : state) {
        const int fd = ::open(name.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("the archive cannot be opened");
            break;
        }
        std::vector<std::string> names;
        uint64_t next = 0;  // the offset of the next header
        uint64_t blockStart = 0;
        bool ended = false;
        for (ssize_t got; !ended && (got = ::pread(fd, block.data(), block.size(), static_cast<off_t>(blockStart))) > 0;
             blockStart += static_cast<uint64_t>(got)) {
            const uint64_t blockEnd = blockStart + static_cast<uint64_t>(got);
            while (next + kHeaderBlock <= blockEnd) {
                const char* header = block.data() + (next - blockStart);
                if (header[0] == '\0') {
                    ended = true;
                    break;
                }
                const std::string_view base = field(header, 0, kNameField);
                const std::string_view prefix = field(header, kPrefixOffset, kPrefixField);
                names.push_back(prefix.empty() ? std::string(base) : std::string(prefix) + "/" + std::string(base));
                const uint64_t size = octal(field(header, kSizeOffset, kSizeField));
                next += kHeaderBlock + (size + kHeaderBlock - 1) / kHeaderBlock * kHeaderBlock;
            }
        }
        ::close(fd);
        if (!std::is_sorted(names.begin(), names.end())) {
            std::sort(names.begin(), names.end());
        }
        entries = names.size();
        benchmark::DoNotOptimize(names.data());
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ArchiveOpenPreadFloor)->Unit(benchmark::kMillisecond);

// Reads one member to its end through a stream, as users open members; the
// bytes read, or -1 when it cannot be opened.
int64_t readMember(const kestrel::path& address, std::vector<char>& block)
{
    MCTT_iostream stream;
    if (stream.io_fopen(address, MCTT_iostream::kReadBinaryMode) != MCTT_iostream::kOpened) {
        return -1;
    }
    int64_t bytes = 0;
    for (std::size_t got; (got = stream.io_fread(block.data(), 1, block.size())) > 0;) {
        bytes += static_cast<int64_t>(got);
    }
    stream.io_fclose();
    return bytes;
}

// The members' addresses, ARCHIVE.tar#MEMBER, made before timing; the archive
// is indexed once before timing (by the first open), as the baseline's is.
void BM_MemberReads(benchmark::State& state)
{
    std::vector<kestrel::path> addresses;
    const std::string archive = BenchData::file(BenchData::kArchive);
    {
        std::ifstream in(BenchData::file(BenchData::kMemberList), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                addresses.emplace_back(fl::i18n::to_ustring((archive + "#" + line).c_str()), true);
            }
        }
    }
    std::vector<char> block(kBlock);
    if (addresses.empty()) {
        state.SkipWithError("no member names to read");
    } else if (readMember(addresses.front(), block) < 0) {
        state.SkipWithError("a listed member could not be opened through io_fopen");
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const kestrel::path& address : addresses) {
            const int64_t got = readMember(address, block);
            if (got < 0) {
                state.SkipWithError("a listed member could not be opened");
                break;
            }
            bytes += got;
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["members"] = static_cast<double>(addresses.size());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemberReads)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The floor of member reads: the hash is built before timing, as the index is.
void BM_MemberReadsFloor(benchmark::State& state)
{
    std::vector<std::string> names;
    {
        std::ifstream in(BenchData::file(BenchData::kMemberList), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                names.push_back(line);
            }
        }
    }
    const Mapping map(BenchData::file(BenchData::kArchive));
    std::deque<std::string> joined;
    std::unordered_map<std::string_view, FloorEntry> index;
    if (map.data() != nullptr) {
        scanHeaders(map, joined, [&](const FloorEntry& entry) { index[entry.name] = entry; });
    }
    std::vector<char> block(kBlock);
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const std::string& name : names) {
            const auto found = index.find(name);
            if (found == index.end() || found->second.size > block.size()) {
                state.SkipWithError("a listed member is not in the floor's hash or is too large");
                break;
            }
            const ssize_t got = ::pread(map.descriptor(), block.data(), found->second.size,
                                        static_cast<off_t>(found->second.offset));
            if (got < 0) {
                state.SkipWithError("pread failed");
                break;
            }
            bytes += got;
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["members"] = static_cast<double>(names.size());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemberReadsFloor)->Unit(benchmark::kMillisecond);

}  // namespace
