// Many threads reading members of one archive, against the same threads each
// on an archive of its own: 40 000 random member reads a thread, each opened
// through io_fopen("ARCHIVE.tar#member"), read whole and closed, with 1, 2, 4
// and 8 threads. The separate archives are hard links to the one file, so
// both runs read the same bytes from the page cache and differ only in
// whether the threads share one archive object. Every archive is opened and
// indexed before timing, as the archive table keeps it.

#include "BenchData.hpp"

#include <kestrel/streams/MCTT_iostream.hpp>

#include <fl/i18n/string_conversion.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kMostThreads = 8;
constexpr std::size_t kReadsPerThread = 40'000;
constexpr std::size_t kBlock = 4096;
constexpr int32_t kOpened = 1;

// The archive's own name for thread 0 of the shared run and for every thread
// of it; links named after the others for the separate run.
std::string archiveFor(int thread, bool shared)
{
    if (shared || thread == 0) {
        return BenchData::file(BenchData::kArchive);
    }
    return BenchData::file(BenchData::kArchive) + ".link" + std::to_string(thread) + ".tar";
}

// Makes each link unless it already names the archive; false when one cannot be made.
bool makeLinks()
{
    const std::filesystem::path archive = BenchData::file(BenchData::kArchive);
    for (int t = 1; t < kMostThreads; ++t) {
        const std::filesystem::path link = archiveFor(t, false);
        std::error_code error;
        if (std::filesystem::equivalent(link, archive, error)) {
            continue;
        }
        std::filesystem::remove(link, error);
        std::filesystem::create_hard_link(archive, link, error);
        if (error) {
            return false;
        }
    }
    return true;
}

// The addresses each thread reads: the member list run.py picked, from an
// offset of the thread's own, over and over to kReadsPerThread.
std::vector<kestrel::path> addressesFor(int thread, bool shared, const std::vector<std::string>& names)
{
    std::vector<kestrel::path> addresses;
    addresses.reserve(kReadsPerThread);
    const std::string archive = archiveFor(thread, shared);
    const std::size_t offset = static_cast<std::size_t>(thread) * names.size() / kMostThreads;
    for (std::size_t i = 0; i < kReadsPerThread; ++i) {
        const std::string address = archive + "#" + names[(offset + i) % names.size()];
        addresses.emplace_back(fl::i18n::to_ustring(address.c_str()), true);
    }
    return addresses;
}

std::vector<std::string> memberNames()
{
    std::vector<std::string> names;
    std::ifstream in(BenchData::file(BenchData::kMemberList), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    return names;
}

// Reads every address whole through one stream; the bytes, or -1 when one
// cannot be opened.
int64_t readAll(const std::vector<kestrel::path>& addresses)
{
    MCTT_iostream stream;
    std::vector<char> block(kBlock);
    int64_t bytes = 0;
    for (const kestrel::path& address : addresses) {
        if (stream.io_fopen(address, "rb") != kOpened) {
            return -1;
        }
        for (std::size_t got; (got = stream.io_fread(block.data(), 1, block.size())) > 0;) {
            bytes += static_cast<int64_t>(got);
        }
        stream.io_fclose();
    }
    return bytes;
}

void threadedReads(benchmark::State& state, bool shared)
{
    const int threads = static_cast<int>(state.range(0));
    const std::vector<std::string> names = memberNames();
    if (names.empty() || !makeLinks()) {
        state.SkipWithError("no member names, or the archive's links cannot be made");
        return;
    }
    std::vector<std::vector<kestrel::path>> addresses;
    for (int t = 0; t < threads; ++t) {
        addresses.push_back(addressesFor(t, shared, names));
        // Opens and indexes the thread's archive in the process's archive table.
        if (readAll({addresses.back().front()}) < 0) {
            state.SkipWithError("a member cannot be opened");
            return;
        }
    }
    std::vector<int64_t> bytes(static_cast<std::size_t>(threads));
    for (auto _ : state) {
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&, t] { bytes[static_cast<std::size_t>(t)] = readAll(addresses[static_cast<std::size_t>(t)]); });
        }
        for (std::thread& thread : running) {
            thread.join();
        }
    }
    int64_t total = 0;
    for (const int64_t got : bytes) {
        if (got < 0) {
            state.SkipWithError("a member cannot be opened");
            return;
        }
        total += got;
    }
    state.counters["bytes"] = static_cast<double>(total);
    state.counters["reads"] = static_cast<double>(kReadsPerThread) * threads;
}

void BM_ThreadedReadsShared(benchmark::State& state) { threadedReads(state, true); }
void BM_ThreadedReadsSeparate(benchmark::State& state) { threadedReads(state, false); }

BENCHMARK(BM_ThreadedReadsShared)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThreadedReadsSeparate)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
