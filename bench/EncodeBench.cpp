// Encoding UTF-16 text as UTF-8, on the mixed-script text and on the ASCII
// one, decoded once beforehand: to_utf8 (the fast path, ICU for lone
// surrogates) against ICU's own string conversion into a reused buffer, both
// in pieces of the size the tool writes, and each of the fast path's
// implementations on its own over the whole text and over pieces in the
// caches. Beside them, each of the UTF-8 decoder's implementations over the
// whole text into a reused buffer, and in the calls the line reader makes.

#include "BenchData.hpp"
#include "utf16_fast.hpp"
#include "utf8_fast.hpp"

#include <fl/i18n/string_conversion.hpp>

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;
// The tool encodes its output in batches of about this many units.
constexpr std::size_t kPieceUnits = 64 * 1024;

// The text's bytes, read on first use.
const std::string& bytesOf(const char* text)
{
    static std::map<std::string, std::string> cache;
    auto found = cache.find(text);
    if (found == cache.end()) {
        std::ifstream in(BenchData::file(text), std::ios::binary);
        found = cache.emplace(text, std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()})
                    .first;
    }
    return found->second;
}

// The text as UTF-16, decoded on first use.
const std::u16string& unitsOf(const char* text)
{
    static std::map<std::string, std::u16string> cache;
    auto found = cache.find(text);
    if (found == cache.end()) {
        const std::string& bytes = bytesOf(text);
        std::u16string units(bytes.size(), u'\0');
        int32_t written = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), &written,
                             bytes.data(), static_cast<int32_t>(bytes.size()), kReplacementCharacter, nullptr, &status);
        units.resize(U_SUCCESS(status) ? static_cast<std::size_t>(written) : 0);
        found = cache.emplace(text, std::move(units)).first;
    }
    return found->second;
}

// The text in pieces, cut where no pair is split, made on first use.
const std::vector<std::u16string>& piecesOf(const char* text)
{
    static std::map<std::string, std::vector<std::u16string>> cache;
    auto found = cache.find(text);
    if (found == cache.end()) {
        const std::u16string& units = unitsOf(text);
        std::vector<std::u16string> pieces;
        const char16_t* const end = units.data() + units.size();
        for (const char16_t* p = units.data(); p != end;) {
            const char16_t* const pieceEnd = fl::i18n::fast::utf16_piece_end(p, end, kPieceUnits);
            pieces.emplace_back(p, pieceEnd);
            p = pieceEnd;
        }
        found = cache.emplace(text, std::move(pieces)).first;
    }
    return found->second;
}

// The bytes made in the last pass, so that run.py can check that every
// encoder made the same amount, and the UTF-16 input for a throughput figure.
void report(benchmark::State& state, const std::u16string& units, std::size_t bytes)
{
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(units.size() * sizeof(char16_t)) *
                            static_cast<int64_t>(state.iterations()));
}

void BM_EncodeToUtf8(benchmark::State& state, const char* text)
{
    const std::u16string& units = unitsOf(text);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const std::u16string& piece : piecesOf(text)) {
            const std::string out = fl::i18n::to_utf8(piece);
            benchmark::DoNotOptimize(out.data());
            bytes += out.size();
        }
    }
    report(state, units, bytes);
}

void BM_EncodeIcu(benchmark::State& state, const char* text)
{
    const std::u16string& units = unitsOf(text);
    std::string out(kPieceUnits * fl::i18n::fast::kMaxBytesPerUnit, '\0');
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const std::u16string& piece : piecesOf(text)) {
            int32_t written = 0;
            UErrorCode status = U_ZERO_ERROR;
            u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written,
                               reinterpret_cast<const UChar*>(piece.data()), static_cast<int32_t>(piece.size()),
                               kReplacementCharacter, nullptr, &status);
            if (U_FAILURE(status)) {
                state.SkipWithError(u_errorName(status));
                break;
            }
            benchmark::DoNotOptimize(out.data());
            bytes += static_cast<std::size_t>(written);
        }
    }
    report(state, units, bytes);
}

// The encoder implementation the benchmark's argument names, as its label;
// null, with the benchmark skipped, where this processor cannot run it.
const fl::i18n::fast::encoder_implementation* encoderPath(benchmark::State& state)
{
    std::size_t count = 0;
    const fl::i18n::fast::encoder_implementation* paths = fl::i18n::fast::utf16_implementations(&count);
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= count) {
        state.SkipWithError("this processor cannot run this implementation");
        return nullptr;
    }
    state.SetLabel(paths[index].name);
    return &paths[index];
}

// One implementation of the fast path, by its place in the list.
void BM_EncodePath(benchmark::State& state, const char* text)
{
    const fl::i18n::fast::encoder_implementation* path = encoderPath(state);
    if (path == nullptr) {
        return;
    }
    const std::u16string& units = unitsOf(text);
    std::string out(units.size() * fl::i18n::fast::kMaxBytesPerUnit, '\0');
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = path->encode(units.data(), units.size(), out.data(), out.size()).written;
        benchmark::DoNotOptimize(out.data());
    }
    report(state, units, bytes);
}

// Units of the pieces of BM_EncodePathInCache: 1 MiB of UTF-16, which with
// its UTF-8 fits in this machine's caches.
constexpr std::size_t kCachedPieceUnits = 512 * 1024;

// One implementation of the encoder over the same text in pieces of
// kCachedPieceUnits, each brought into the caches before it is timed (its
// units read and its output area written), so that beside BM_EncodePath it
// shows what memory traffic costs. The branch predictors do not learn a piece:
// each is encoded once a pass.
void BM_EncodePathInCache(benchmark::State& state, const char* text)
{
    const fl::i18n::fast::encoder_implementation* path = encoderPath(state);
    if (path == nullptr) {
        return;
    }
    const std::u16string& units = unitsOf(text);
    std::string out(kCachedPieceUnits * fl::i18n::fast::kMaxBytesPerUnit, '\0');
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (std::size_t at = 0; at < units.size(); at += kCachedPieceUnits) {
            const std::size_t length = std::min(kCachedPieceUnits, units.size() - at);
            state.PauseTiming();
            char16_t sum = 0;
            for (std::size_t i = at; i < at + length; ++i) {
                sum = static_cast<char16_t>(sum + units[i]);
            }
            benchmark::DoNotOptimize(sum);
            std::fill(out.begin(), out.end(), '\0');
            benchmark::ClobberMemory();
            state.ResumeTiming();
            bytes += path->encode(units.data() + at, length, out.data(), out.size()).written;
            benchmark::DoNotOptimize(out.data());
        }
    }
    report(state, units, bytes);
}

// The decoder implementation the benchmark's argument names, as its label;
// null, with the benchmark skipped, where this processor cannot run it.
const fl::i18n::fast::implementation* decoderPath(benchmark::State& state)
{
    std::size_t count = 0;
    const fl::i18n::fast::implementation* paths = fl::i18n::fast::utf8_implementations(&count);
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= count) {
        state.SkipWithError("this processor cannot run this implementation");
        return nullptr;
    }
    state.SetLabel(paths[index].name);
    return &paths[index];
}

// The units made in the last pass, and the UTF-8 input for the throughput.
void reportDecoded(benchmark::State& state, const std::string& bytes, std::size_t units)
{
    state.counters["units"] = static_cast<double>(units);
    state.SetBytesProcessed(static_cast<int64_t>(bytes.size()) * static_cast<int64_t>(state.iterations()));
}

// One implementation of the decoder, the same way.
void BM_DecodePath(benchmark::State& state, const char* text)
{
    const fl::i18n::fast::implementation* path = decoderPath(state);
    if (path == nullptr) {
        return;
    }
    const std::string& bytes = bytesOf(text);
    std::u16string out(bytes.size(), u'\0');
    std::size_t units = 0;
    for (auto _ : state) {
        units = path->decode(bytes.data(), bytes.size(), out.data(), out.size()).written;
        benchmark::DoNotOptimize(out.data());
    }
    reportDecoded(state, bytes, units);
}

// The line reader reads its source in chunks of this many bytes and decodes
// each with the bytes of a cut sequence left over from the one before.
constexpr std::size_t kLineReaderChunk = 1024;

// One implementation of the decoder in the calls the line reader makes: the
// bytes read so far and not yet taken, into the same small area each time.
void BM_DecodePathInChunks(benchmark::State& state, const char* text)
{
    const fl::i18n::fast::implementation* path = decoderPath(state);
    if (path == nullptr) {
        return;
    }
    const std::string& bytes = bytesOf(text);
    std::u16string out(2 * kLineReaderChunk, u'\0');
    std::size_t units = 0;
    for (auto _ : state) {
        units = 0;
        std::size_t taken = 0;
        for (std::size_t read = 0; read < bytes.size();) {
            read += std::min(kLineReaderChunk, bytes.size() - read);
            const fl::i18n::fast::progress p = path->decode(bytes.data() + taken, read - taken, out.data(), out.size());
            benchmark::DoNotOptimize(out.data());
            taken += p.consumed;
            units += p.written;
        }
    }
    reportDecoded(state, bytes, units);
}

constexpr int kMostPaths = 4;

}  // namespace

BENCHMARK_CAPTURE(BM_EncodeToUtf8, mixed, BenchData::kMixedText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeToUtf8, ascii, BenchData::kAsciiText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeIcu, mixed, BenchData::kMixedText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeIcu, ascii, BenchData::kAsciiText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePath, mixed, BenchData::kMixedText)->DenseRange(0, kMostPaths - 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePath, ascii, BenchData::kAsciiText)->DenseRange(0, kMostPaths - 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodePathInCache, mixed, BenchData::kMixedText)
    ->DenseRange(0, kMostPaths - 1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePath, mixed, BenchData::kMixedText)->DenseRange(0, kMostPaths - 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePath, ascii, BenchData::kAsciiText)->DenseRange(0, kMostPaths - 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePathInChunks, mixed, BenchData::kMixedText)
    ->DenseRange(0, kMostPaths - 1)
    ->Unit(benchmark::kMillisecond);
