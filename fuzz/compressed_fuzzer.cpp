// Compressed archive bytes (gzip, zstd, xz) read through the scan cursor and
// through further cursors at offsets the input picks, checked against the
// payload the fuzzer compressed itself: every byte given before the damage
// the scan reports is the payload's, nothing is given past it, and an intact
// file reads whole to its end. Then the seek points are spoiled and loaded
// as a saved index, directly and through the saved index's bytes of them,
// and reads through it must stay within what was asked.
//
// Input: a flags byte, a repeat count, a 32-bit cut, a corruption count and
// that many (32-bit offset, byte) pairs, a read script of 16 (64-bit offset,
// 16-bit size) pairs, then the payload. With kRawFile the payload is the
// compressed file itself and only the reads' bounds are checked; otherwise
// the payload, repeated (each copy with its number, so that windows differ),
// is compressed in the format the flags name. What decodes before a cut is
// taken as exact, since no check value covers it: a corrupted copy whose
// damage shows only as a cut is checked for bounds only.

#include <kestrel/archive/CompressedArchiveBytes.hpp>
#include <kestrel/archive/SavedIndex.hpp>

#include "FuzzInput.hpp"
#include "MemoryBytes.hpp"
#include "Require.hpp"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using kestrel::archive::ByteCursor;
using kestrel::archive::ByteShortfall;
using kestrel::archive::CompressedArchiveBytes;
using kestrel::archive::Compression;
using kestrel::archive::SeekIndex;
using kestrel::fuzz::FuzzInput;
using kestrel::fuzz::require;

constexpr std::uint8_t kFormatMask = 0x03;
constexpr std::uint8_t kRawFile = 0x04;
constexpr std::uint8_t kCut = 0x08;
constexpr std::uint8_t kCorrupt = 0x10;
constexpr std::uint8_t kTwoUnits = 0x20;
constexpr std::uint8_t kSpoilIndex = 0x40;
constexpr unsigned kMaxCorruptions = 8;
constexpr unsigned kReads = 16;
// Enough copies of a small payload to pass a gzip span, so windows are made.
constexpr unsigned kMaxRepeats = 200;
constexpr std::size_t kMaxPayload = std::size_t{3} << 20;
constexpr std::size_t kChunk = 70000;
constexpr int kGzipWindowBits = 15 + 16;

std::string Gzip(const std::string& text)
{
    z_stream strm{};
    require(deflateInit2(&strm, 6, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK, "deflate starts");
    std::string out(deflateBound(&strm, text.size()), '\0');
    strm.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    strm.avail_in = static_cast<uInt>(text.size());
    strm.next_out = reinterpret_cast<Bytef*>(out.data());
    strm.avail_out = static_cast<uInt>(out.size());
    require(deflate(&strm, Z_FINISH) == Z_STREAM_END, "deflate finishes");
    out.resize(strm.total_out);
    deflateEnd(&strm);
    return out;
}

std::string Zstd(const std::string& text)
{
    std::string out(ZSTD_compressBound(text.size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    const std::size_t size = ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size());
    ZSTD_freeCCtx(context);
    require(!ZSTD_isError(size), "zstd compresses");
    out.resize(size);
    return out;
}

std::string Xz(const std::string& text)
{
    std::string out(lzma_stream_buffer_bound(text.size()), '\0');
    std::size_t size = 0;
    require(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                                    text.size(), reinterpret_cast<uint8_t*>(out.data()), &size,
                                    out.size()) == LZMA_OK,
            "xz compresses");
    out.resize(size);
    return out;
}

std::string Compress(Compression format, const std::string& text)
{
    switch (format) {
    case Compression::Zstd:
        return Zstd(text);
    case Compression::Xz:
        return Xz(text);
    default:
        return Gzip(text);
    }
}

struct Read {
    std::uint64_t offset;
    std::size_t size;
};

// Reads the stream in order through the scan cursor; what it gave.
std::string ScanAll(CompressedArchiveBytes& bytes, ByteShortfall& shortfall)
{
    std::unique_ptr<ByteCursor> cursor = bytes.NewScanCursor();
    require(cursor != nullptr, "a scan cursor is made");
    std::string out;
    std::string buffer(kChunk, '\0');
    for (;;) {
        const std::size_t got = cursor->ReadAt(out.size(), buffer.data(), buffer.size());
        require(got <= buffer.size(), "a read gives at most what was asked");
        out.append(buffer, 0, got);
        if (got < buffer.size()) {
            shortfall = cursor->Shortfall();
            require(shortfall != ByteShortfall::None, "a short read says why");
            return out;
        }
        require(out.size() <= kMaxPayload * 2, "the stream ends");
    }
}

// Reads the script through two cursors; with truth, each read is checked.
void Reads(const CompressedArchiveBytes& bytes, const std::vector<Read>& reads, const std::string* truth,
           std::uint64_t good)
{
    std::unique_ptr<ByteCursor> cursors[] = {bytes.NewCursor(), bytes.NewCursor()};
    std::string buffer;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        ByteCursor& cursor = *cursors[i % 2];
        buffer.assign(reads[i].size, '\0');
        const std::size_t got = cursor.ReadAt(reads[i].offset, buffer.data(), buffer.size());
        require(got <= buffer.size(), "a read gives at most what was asked");
        require(got == buffer.size() || cursor.Shortfall() != ByteShortfall::None, "a short read says why");
        if (truth != nullptr) {
            require(got == 0 || reads[i].offset + got <= good, "nothing is given past the damage");
            require(truth->compare(static_cast<std::size_t>(std::min<std::uint64_t>(reads[i].offset, truth->size())),
                                   got, buffer, 0, got) == 0,
                    "a read gives the payload's bytes");
            const std::uint64_t wanted = std::min<std::uint64_t>(good, truth->size());
            if (reads[i].offset < wanted) {
                require(got == std::min<std::uint64_t>(buffer.size(), wanted - reads[i].offset),
                        "every good byte asked for is given");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t flags = input.byte();
    const unsigned repeats = 1 + input.byte() % kMaxRepeats;
    const std::uint32_t cut = input.u32();
    const unsigned corruptions = input.byte() % (kMaxCorruptions + 1);
    std::vector<std::pair<std::uint32_t, std::uint8_t>> damage;
    for (unsigned i = 0; i < corruptions; ++i) {
        const std::uint32_t offset = input.u32();
        damage.emplace_back(offset, input.byte());
    }
    std::vector<Read> reads;
    for (unsigned i = 0; i < kReads; ++i) {
        const std::uint64_t offset = input.u64() % (kMaxPayload + 100);
        reads.push_back({offset, std::size_t{1} + input.u16()});
    }
    const std::string payload = input.rest();
    const Compression formats[] = {Compression::Gzip, Compression::Zstd, Compression::Xz, Compression::Gzip};
    const Compression format = formats[flags & kFormatMask];

    std::string truth;
    std::string file;
    if ((flags & kRawFile) != 0) {
        file = payload;
    } else {
        for (unsigned i = 0; i < repeats && truth.size() < kMaxPayload; ++i) {
            truth += std::to_string(i);
            truth += payload;
        }
        if ((flags & kTwoUnits) != 0) {
            const std::size_t half = truth.size() / 2;
            file = Compress(format, truth.substr(0, half)) + Compress(format, truth.substr(half));
        } else {
            file = Compress(format, truth);
        }
    }
    const bool spoiled = (flags & (kCut | kCorrupt)) != 0;
    if ((flags & kCut) != 0 && !file.empty()) {
        file.resize(file.size() - 1 - cut % file.size());
    }
    if ((flags & kCorrupt) != 0 && !file.empty()) {
        for (const auto& [offset, byte] : damage) {
            file[file.size() - 1 - offset % file.size()] ^= static_cast<char>(byte | 1);
        }
    }

    auto bytes = std::make_shared<const kestrel::testing::MemoryBytes>(file);
    std::unique_ptr<CompressedArchiveBytes> archive = CompressedArchiveBytes::ForScan(bytes, format);
    require(archive != nullptr, "archive bytes are made");
    ByteShortfall shortfall = ByteShortfall::None;
    const std::string scanned = ScanAll(*archive, shortfall);
    const SeekIndex& index = archive->Index();
    const std::uint64_t good = std::min<std::uint64_t>(index.damageOffset, scanned.size());
    require(kestrel::archive::IsUsable(index), "the scan leaves a usable index");
    // Bytes before a cut carry no check of their own, and corrupted data that
    // makes the decoder read on to the file's end looks like a cut: bytes of
    // a corrupted copy are exact only where the damage was found by a check
    // or a format error, which puts it before what was decoded.
    const bool corrupt = (flags & kCorrupt) != 0;
    const bool vouched = !corrupt || index.damageOffset < scanned.size();
    const std::string* checked = (flags & kRawFile) != 0 || !vouched ? nullptr : &truth;
    if (checked != nullptr) {
        require(truth.compare(0, good, scanned, 0, good) == 0, "the scan gives the payload's bytes");
        if (!spoiled) {
            require(shortfall == ByteShortfall::End && scanned == truth, "an intact file reads whole");
            require(index.uncompressedSize == truth.size(), "the scan learns the length");
        }
    }
    if (shortfall == ByteShortfall::End) {
        require(index.damageOffset == SeekIndex::kNoDamage, "an end is no damage");
    } else {
        require(index.damageOffset <= scanned.size(), "the damage lies within what was scanned");
    }
    // A cut at a unit boundary leaves a shorter stream that ends cleanly: the
    // good bytes are those the scan gave before any damage.
    Reads(*archive, reads, checked, good);

    if ((flags & kSpoilIndex) != 0 && index.points.size() > 1) {
        SeekIndex saved = index;
        kestrel::archive::SeekPoint& point = saved.points[1 + cut % (saved.points.size() - 1)];
        point.compressedOffset ^= damage.empty() ? 1 : damage.front().first % 64;
        point.bits = static_cast<std::uint8_t>(cut % 8);
        if (!point.window.empty()) {
            point.window[cut % point.window.size()] ^= 0x5A;
        }
        std::unique_ptr<CompressedArchiveBytes> loaded = CompressedArchiveBytes::FromIndex(bytes, saved);
        if (loaded != nullptr) {
            Reads(*loaded, reads, nullptr, 0);
        }
        // The saved index's bytes of the points with one byte changed either
        // are refused or load and read within bounds.
        std::string encoded = kestrel::tar::EncodeSeekPoints(index);
        encoded[cut % encoded.size()] ^= static_cast<char>(1 + (cut >> 8) % 255);
        SeekIndex decoded;
        if (kestrel::tar::DecodeSeekPoints(encoded, decoded)) {
            loaded = CompressedArchiveBytes::FromIndex(bytes, decoded);
            require(loaded != nullptr, "a decoded index loads");
            Reads(*loaded, reads, nullptr, 0);
        }
    }
    return 0;
}
