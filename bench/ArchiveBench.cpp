// The archive index and member reads: building the index of a 100 000-member
// archive with MCTT_TarFile::Open, and opening, reading whole and closing
// 10 000 random members of it. The baselines (GNU tar, Python's tarfile) run in
// run.py.

#include "BenchData.hpp"

#include <kestrel/archive/MCTT_TarFile.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kOpened = 0;
constexpr int32_t kNoDescriptor = 0;
constexpr int32_t kClosed = 0;
constexpr std::size_t kBlock = 64 * 1024;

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
