// Reading a file to its end in 64 KiB blocks: io_fread on a plain file against
// fread, and on a gzip file against gzread directly.

#include "BenchData.hpp"

#include <kestrel/streams/MCTT_iostream.hpp>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 64 * 1024;

// unique_ptr doesn't call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Bytes delivered by the last pass, so that run.py can check that both readers
// of a pair delivered the same data; also a throughput figure.
void report(benchmark::State& state, int64_t bytes)
{
    state.counters["bytes"] = static_cast<double>(bytes);
    // The library wants the total over all iterations, while bytes covers one pass: 3 passes of 64
    // MiB are reported as 192 MiB.
    state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
}

void readWithKestrel(benchmark::State& state, const char* name)
{
    const kestrel::path file = BenchData::path(name);
    // Allocated once outside the timed loop, so no pass pays for the buffer.
    std::vector<char> block(kBlock);
    int64_t bytes = 0;
    for (auto _ : state) {
        // A new stream for each pass starts again at the beginning of the file, and puts opening
        // and closing inside the measured time.
        MCTT_iostream stream("UTF-8");
        if (stream.io_fopen(file, "rb") != 1) {
            state.SkipWithError("io_fopen failed");
            break;
        }
        bytes = 0;
        // A short read is counted for what it delivered and the loop goes on; only 0 ends it.
        for (std::size_t got; (got = stream.io_fread(block.data(), 1, kBlock)) > 0;) {
            bytes += static_cast<int64_t>(got);
        }
        benchmark::DoNotOptimize(block.data());
        stream.io_fclose();
    }
    report(state, bytes);
}

void BM_BytesKestrelPlain(benchmark::State& state) { readWithKestrel(state, BenchData::kMixedText); }
BENCHMARK(BM_BytesKestrelPlain)->Unit(benchmark::kMillisecond);

void BM_BytesCFread(benchmark::State& state)
{
    const std::string name = BenchData::file(BenchData::kMixedText);
    std::vector<char> block(kBlock);
    int64_t bytes = 0;
    for (auto _ : state) {
        // Destroyed at the end of each iteration, so fclose is timed here just as io_fclose is in
        // readWithKestrel.
        File file(std::fopen(name.c_str(), "rb"));
        if (!file) {
            state.SkipWithError("fopen failed");
            break;
        }
        // Restarted in each pass, so the counter holds one pass however many iterations the
        // library chooses.
        bytes = 0;
        for (std::size_t got; (got = std::fread(block.data(), 1, kBlock, file.get())) > 0;) {
            bytes += static_cast<int64_t>(got);
        }
        benchmark::DoNotOptimize(block.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_BytesCFread)->Unit(benchmark::kMillisecond);

void BM_BytesKestrelGzip(benchmark::State& state) { readWithKestrel(state, BenchData::kGzipText); }
BENCHMARK(BM_BytesKestrelGzip)->Unit(benchmark::kMillisecond);

void BM_BytesGzread(benchmark::State& state)
{
    const std::string name = BenchData::file(BenchData::kGzipText);
    std::vector<char> block(kBlock);
    int64_t bytes = 0;
    for (auto _ : state) {
        gzFile file = gzopen(name.c_str(), "rb");
        if (file == nullptr) {
            state.SkipWithError("gzopen failed");
            break;
        }
        bytes = 0;
        // gzread returns a signed int, 0 at the end and -1 on error. Keeping got signed lets both
        // stop the loop; as an unsigned value, -1 would pass the test as a huge count.
        for (int got; (got = gzread(file, block.data(), kBlock)) > 0;) {
            bytes += got;
        }
        benchmark::DoNotOptimize(block.data());
        gzclose(file);
    }
    // These are decompressed bytes, so the throughput is that of the output and not of the smaller
    // gzip file.
    report(state, bytes);
}
BENCHMARK(BM_BytesGzread)->Unit(benchmark::kMillisecond);

}  // namespace
