// The archive index and member reads: building the index of a 100 000-member
// archive with MCTT_TarFile::Open, and opening, reading whole and closing
// 10 000 random members of it, each against a native floor: the archive mapped
// into memory, its headers scanned and the names sorted in a vector of views
// into the mapping; a hash of the names and one pread of exactly each member's
// bytes. The other baselines (GNU tar, bsdtar, Python's tarfile) run in run.py.

#include "BenchData.hpp"

#include <kestrel/archive/MCTT_TarFile.hpp>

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
constexpr int32_t kNoDescriptor = 0;
constexpr int32_t kClosed = 0;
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

// The member names run.py picked, in its order.
std::vector<kestrel::ustring> memberNames()
{
    std::vector<kestrel::ustring> names;
    std::ifstream in(BenchData::file(BenchData::kMemberList), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            names.push_back(fl::i18n::to_ustring(line.c_str()));
        }
    }
    return names;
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
        std::sort(names.begin(), names.end());
        entries = names.size();
        benchmark::DoNotOptimize(names.data());
    }
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ArchiveOpenFloor)->Unit(benchmark::kMillisecond);

// Reads one member to its end; the bytes read, or -1 when it cannot be opened or closed.
int64_t readMember(MCTT_TarFile& archive, const kestrel::ustring& name, std::vector<char>& block)
{
    const int32_t descriptor = archive.lfopen(name, "rb");
    if (descriptor == kNoDescriptor) {
        return -1;
    }
    int64_t bytes = 0;
    for (uint64_t got; (got = archive.lfread(block.data(), 1, block.size(), descriptor)) > 0;) {
        bytes += static_cast<int64_t>(got);
    }
    return archive.lfclose(descriptor) == kClosed ? bytes : -1;
}

// The archive is indexed once before timing, as the baseline's is.
void BM_MemberReads(benchmark::State& state)
{
    const std::vector<kestrel::ustring> names = memberNames();
    MCTT_TarFile archive;
    if (names.empty()) {
        state.SkipWithError("no member names to read");
    } else if (archive.Open(BenchData::path(BenchData::kArchive)) != kOpened) {
        state.SkipWithError("MCTT_TarFile::Open failed on the archive");
    }
    std::vector<char> block(kBlock);
    int64_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const kestrel::ustring& name : names) {
            const int64_t got = readMember(archive, name, block);
            if (got < 0) {
                state.SkipWithError("a listed member could not be opened, read or closed");
                break;
            }
            bytes += got;
        }
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["members"] = static_cast<double>(names.size());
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
