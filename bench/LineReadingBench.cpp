// Reading a UTF-8 text line by line: the stream's io_fgets against the undecoded
// floor (fgets into a char buffer) and against what a user writes by hand
// (std::getline, then ICU's converter turns each line into UTF-16).

#include "BenchData.hpp"

#include <kestrel/streams/MCTT_iostream.hpp>

#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace {

// Longer than any line run.py writes, so that fgets takes each line whole.
constexpr int kLineBuffer = 4096;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Lines seen in the last pass, so that run.py can check that every reader saw
// the same text, and the bytes of the file for a throughput figure.
void report(benchmark::State& state, int64_t lines)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(BenchData::file(BenchData::kText), error);
    state.counters["lines"] = static_cast<double>(lines);
    if (!error) {
        state.SetBytesProcessed(static_cast<int64_t>(bytes) * static_cast<int64_t>(state.iterations()));
    }
}

void BM_LinesKestrelFgets(benchmark::State& state)
{
    const kestrel::path text = BenchData::path(BenchData::kText);
    int64_t lines = 0;
    for (auto _ : state) {
        MCTT_iostream stream("UTF-8");
        if (stream.io_fopen(text, "rb") != 1) {
            state.SkipWithError("io_fopen failed on the text");
            break;
        }
        lines = 0;
        for (kestrel::ustring line = stream.io_fgets(); !line.empty(); line = stream.io_fgets()) {
            benchmark::DoNotOptimize(line.data());
            ++lines;
        }
        stream.io_fclose();
    }
    report(state, lines);
}
BENCHMARK(BM_LinesKestrelFgets)->Unit(benchmark::kMillisecond);

// The floor: no decoding, no allocation per line.
void BM_LinesCFgets(benchmark::State& state)
{
    const std::string text = BenchData::file(BenchData::kText);
    char line[kLineBuffer];
    int64_t lines = 0;
    for (auto _ : state) {
        File file(std::fopen(text.c_str(), "rb"));
        if (!file) {
            state.SkipWithError("fopen failed on the text");
            break;
        }
        lines = 0;
        while (std::fgets(line, kLineBuffer, file.get()) != nullptr) {
            benchmark::DoNotOptimize(line);
            ++lines;
        }
    }
    report(state, lines);
}
BENCHMARK(BM_LinesCFgets)->Unit(benchmark::kMillisecond);

// The hand-written reader: one converter for the whole file, reused for every
// line, and one output text whose room is reused too. A UTF-8 line never needs
// more UTF-16 units than it has bytes.
void BM_LinesGetlineIcu(benchmark::State& state)
{
    const std::string text = BenchData::file(BenchData::kText);
    int64_t lines = 0;
    for (auto _ : state) {
        std::ifstream in(text, std::ios::binary);
        UErrorCode status = U_ZERO_ERROR;
        Converter converter(ucnv_open("UTF-8", &status));
        if (!in || U_FAILURE(status)) {
            state.SkipWithError("cannot open the text or the UTF-8 converter");
            break;
        }
        std::string line;
        std::u16string units;
        lines = 0;
        while (std::getline(in, line)) {
            units.resize(line.size() + 1);
            const int32_t length = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                                                 line.data(), static_cast<int32_t>(line.size()), &status);
            if (U_FAILURE(status)) {
                state.SkipWithError(u_errorName(status));
                break;
            }
            units.resize(static_cast<std::size_t>(length));
            benchmark::DoNotOptimize(units.data());
            ++lines;
        }
    }
    report(state, lines);
}
BENCHMARK(BM_LinesGetlineIcu)->Unit(benchmark::kMillisecond);

}  // namespace
