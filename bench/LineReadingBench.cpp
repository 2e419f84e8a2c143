// Reading a UTF-8 text line by line, on a mixed-script text and on an ASCII
// one: the stream's io_fgets (both forms) against the undecoded floor (fgets
// into a char buffer) and against the strongest reader a user writes by hand
// (POSIX getline into a reused buffer, then ICU's u_strFromUTF8WithSub, the
// function the decoder hands damaged text to, into a reused UTF-16 buffer).

#include "BenchData.hpp"

#include <kestrel/streams/MCTT_iostream.hpp>

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <system_error>

namespace {

// Longer than any line run.py writes, so that fgets takes each line whole.
constexpr int kLineBuffer = 4096;
constexpr UChar32 kReplacementCharacter = 0xFFFD;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Lines seen in the last pass, so that run.py can check that every reader saw
// the same text, and the bytes of the file for a throughput figure.
void report(benchmark::State& state, const char* text, int64_t lines)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(BenchData::file(text), error);
    state.counters["lines"] = static_cast<double>(lines);
    if (!error) {
        state.SetBytesProcessed(static_cast<int64_t>(bytes) * static_cast<int64_t>(state.iterations()));
    }
}

// Opens the text as a stream for each pass and counts the lines that
// countLines(stream) reads from it.
template <class CountLines>
void readWithKestrel(benchmark::State& state, const char* text, CountLines countLines)
{
    const kestrel::path file = BenchData::path(text);
    int64_t lines = 0;
    for (auto _ : state) {
        MCTT_iostream stream("UTF-8");
        if (stream.io_fopen(file, "rb") != MCTT_iostream::kOpened) {
            state.SkipWithError("io_fopen failed on the text");
            break;
        }
        lines = countLines(stream);
        stream.io_fclose();
    }
    report(state, text, lines);
}

// The plain form: a new text for every line.
void BM_LinesKestrelFgets(benchmark::State& state, const char* text)
{
    readWithKestrel(state, text, [](MCTT_iostream& stream) {
        int64_t lines = 0;
        for (kestrel::ustring line = stream.io_fgets(); !line.empty(); line = stream.io_fgets()) {
            benchmark::DoNotOptimize(line.data());
            ++lines;
        }
        return lines;
    });
}

// The form that reuses the caller's text.
void BM_LinesKestrelFgetsInto(benchmark::State& state, const char* text)
{
    kestrel::ustring line;
    readWithKestrel(state, text, [&line](MCTT_iostream& stream) {
        int64_t lines = 0;
        while (stream.io_fgets(line)) {
            benchmark::DoNotOptimize(line.data());
            ++lines;
        }
        return lines;
    });
}

// The floor: no decoding, no allocation per line.
void BM_LinesCFgets(benchmark::State& state, const char* text)
{
    const std::string name = BenchData::file(text);
    char line[kLineBuffer];
    int64_t lines = 0;
    for (auto _ : state) {
        File file(std::fopen(name.c_str(), "rb"));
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
    report(state, text, lines);
}

// The hand-written reader. A UTF-8 line never needs more UTF-16 units than it
// has bytes, so the output buffer grows only with the longest line.
void BM_LinesGetlineIcu(benchmark::State& state, const char* text)
{
    const std::string name = BenchData::file(text);
    int64_t lines = 0;
    char* bytes = nullptr;
    std::size_t capacity = 0;
    std::u16string units;
    for (auto _ : state) {
        File file(std::fopen(name.c_str(), "rb"));
        if (!file) {
            state.SkipWithError("fopen failed on the text");
            break;
        }
        lines = 0;
        for (ssize_t length; (length = getline(&bytes, &capacity, file.get())) > 0;) {
            if (units.size() < static_cast<std::size_t>(length)) {
                units.resize(static_cast<std::size_t>(length));
            }
            int32_t written = 0;
            UErrorCode status = U_ZERO_ERROR;
            u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                                 &written, bytes, static_cast<int32_t>(length), kReplacementCharacter, nullptr,
                                 &status);
            if (U_FAILURE(status)) {
                state.SkipWithError(u_errorName(status));
                break;
            }
            benchmark::DoNotOptimize(units.data());
            ++lines;
        }
    }
    std::free(bytes);
    report(state, text, lines);
}

#define KESTREL_LINE_BENCH(reader)                                                                                  \
    BENCHMARK_CAPTURE(reader, mixed, BenchData::kMixedText)->Unit(benchmark::kMillisecond);                         \
    BENCHMARK_CAPTURE(reader, ascii, BenchData::kAsciiText)->Unit(benchmark::kMillisecond)

KESTREL_LINE_BENCH(BM_LinesKestrelFgets);
KESTREL_LINE_BENCH(BM_LinesKestrelFgetsInto);
KESTREL_LINE_BENCH(BM_LinesCFgets);
KESTREL_LINE_BENCH(BM_LinesGetlineIcu);

}  // namespace
