// The uncompressed length of a gzip file: io_flength once and twice, at the
// start of the stream and in its middle, and reading the file to its end with
// gzread, which is the least any way of learning the length costs; and the
// pass a user makes, reading half, asking the length and reading on, beside
// reading the stream alone.

#include "BenchData.hpp"

#include <kestrel/streams/MCTT_iostream.hpp>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned kBlock = 64 * 1024;
constexpr int32_t kNoLength = -1;

// Reads half of the stream's length in blocks, so that io_flength starts in
// the middle; gives false when the stream delivers less.
bool readHalf(MCTT_iostream& stream, int64_t length)
{
    std::vector<char> block(kBlock);
    for (int64_t left = length / 2; left > 0;) {
        const std::size_t want = left < kBlock ? static_cast<std::size_t>(left) : kBlock;
        const std::size_t got = stream.io_fread(block.data(), 1, want);
        if (got == 0) {
            return false;
        }
        left -= static_cast<int64_t>(got);
    }
    return true;
}

// calls io_flength calls on a fresh stream, after reading half the file when
// fromMiddle; the time of the whole pass counts.
void gzipLength(benchmark::State& state, int calls, bool fromMiddle)
{
    const kestrel::path file = BenchData::path(BenchData::kGzipText);
    int64_t length = 0;
    int64_t known = 0;
    if (fromMiddle) {
        MCTT_iostream probe("UTF-8");
        known = probe.io_fopen(file, "rb") == MCTT_iostream::kOpened ? probe.io_flength() : kNoLength;
        probe.io_fclose();
    }
    for (auto _ : state) {
        MCTT_iostream stream("UTF-8");
        if (stream.io_fopen(file, "rb") != MCTT_iostream::kOpened || (fromMiddle && !readHalf(stream, known))) {
            state.SkipWithError("io_fopen or the first half's reads failed");
            break;
        }
        for (int i = 0; i < calls; ++i) {
            length = stream.io_flength();
        }
        stream.io_fclose();
        if (length < 0) {
            state.SkipWithError("io_flength gave -1");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(length);
}

void BM_GzipLengthOnce(benchmark::State& state) { gzipLength(state, 1, false); }
void BM_GzipLengthTwice(benchmark::State& state) { gzipLength(state, 2, false); }
void BM_GzipLengthMidOnce(benchmark::State& state) { gzipLength(state, 1, true); }
void BM_GzipLengthMidTwice(benchmark::State& state) { gzipLength(state, 2, true); }
BENCHMARK(BM_GzipLengthOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipLengthTwice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipLengthMidOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipLengthMidTwice)->Unit(benchmark::kMillisecond);

// Reads the stream to its end; gives the bytes read.
int64_t readRest(MCTT_iostream& stream)
{
    std::vector<char> block(kBlock);
    int64_t total = 0;
    for (std::size_t got; (got = stream.io_fread(block.data(), 1, kBlock)) > 0;) {
        total += static_cast<int64_t>(got);
    }
    return total;
}

// Reads the whole stream, asking its length after the first half when
// askLength; the bytes counter is what was read.
void gzipPass(benchmark::State& state, bool askLength)
{
    const kestrel::path file = BenchData::path(BenchData::kGzipText);
    MCTT_iostream probe("UTF-8");
    const int64_t known = probe.io_fopen(file, "rb") == MCTT_iostream::kOpened ? probe.io_flength() : kNoLength;
    probe.io_fclose();
    int64_t read = 0;
    for (auto _ : state) {
        MCTT_iostream stream("UTF-8");
        if (stream.io_fopen(file, "rb") != MCTT_iostream::kOpened || (askLength && !readHalf(stream, known))) {
            state.SkipWithError("io_fopen or the first half's reads failed");
            break;
        }
        read = askLength ? known / 2 : 0;
        if (askLength && stream.io_flength() != known) {
            state.SkipWithError("io_flength in the middle gave another length");
            break;
        }
        read += readRest(stream);
        stream.io_fclose();
    }
    state.counters["bytes"] = static_cast<double>(read);
}

void BM_GzipReadAlone(benchmark::State& state) { gzipPass(state, false); }
void BM_GzipHalfLengthRest(benchmark::State& state) { gzipPass(state, true); }
BENCHMARK(BM_GzipReadAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipHalfLengthRest)->Unit(benchmark::kMillisecond);

void BM_GzipLengthGzread(benchmark::State& state)
{
    const std::string name = BenchData::file(BenchData::kGzipText);
    std::vector<char> block(kBlock);
    int64_t length = 0;
    for (auto _ : state) {
        gzFile file = gzopen(name.c_str(), "rb");
        if (file == nullptr) {
            state.SkipWithError("gzopen failed");
            break;
        }
        length = 0;
        for (int got; (got = gzread(file, block.data(), kBlock)) > 0;) {
            length += got;
        }
        gzclose(file);
    }
    state.counters["bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_GzipLengthGzread)->Unit(benchmark::kMillisecond);

}  // namespace
