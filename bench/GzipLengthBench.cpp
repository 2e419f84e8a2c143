// The uncompressed length of a gzip file: io_flength against reading the file
// to its end with gzread, which is the least any way of learning it costs.

#include "BenchData.hpp"

#include <kestrel/streams/MCTT_iostream.hpp>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned kBlock = 64 * 1024;

void BM_GzipLengthKestrel(benchmark::State& state)
{
    const kestrel::path file = BenchData::path(BenchData::kGzipText);
    int64_t length = 0;
    for (auto _ : state) {
        MCTT_iostream stream("UTF-8");
        if (stream.io_fopen(file, "rb") != 1) {
            state.SkipWithError("io_fopen failed");
            break;
        }
        length = stream.io_flength();
        stream.io_fclose();
        if (length < 0) {
            state.SkipWithError("io_flength gave -1");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_GzipLengthKestrel)->Unit(benchmark::kMillisecond);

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
