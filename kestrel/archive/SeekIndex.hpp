#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace kestrel::archive {

// How an archive's tar stream is compressed.
enum class Compression : std::uint8_t { None = 0, Gzip = 1, Zstd = 2, Xz = 3 };

// A place in a compressed file where decoding can start, and the offset in
// the decompressed stream of the first byte it gives.
//
// Three kinds, told apart by the format and the fields:
// - the start of a unit that decodes on its own: a gzip member, a zstd frame
//   (or the skippable frame before one), an xz block; window is empty, bits 0;
// - gzip only, a deflate block boundary inside a member: decoding goes on
//   with raw deflate from compressedOffset, after taking the bits high bits
//   of the byte before it (bits 1 to 7; 0 when the block starts on a byte
//   boundary), with window as the dictionary;
// - the first point of every index, at 0 and 0.
struct SeekPoint {
    // The first compressed byte not wholly consumed before the point.
    std::uint64_t compressedOffset = 0;
    std::uint64_t uncompressedOffset = 0;
    // gzip inside a member: how many bits of the byte at compressedOffset - 1 remain.
    std::uint8_t bits = 0;
    // xz: the check id of the stream the block belongs to (lzma_check).
    std::uint8_t check = 0;
    // gzip inside a member: the last (up to) 32 KiB of output before the
    // point, compressed as raw deflate. Empty for every other point.
    std::vector<unsigned char> window;
};

// The seek points of one compressed archive, in the plain form a saved index
// stores and loads. Made by the scan of the archive (CompressedArchiveBytes),
// which records a point at every unit start and, inside gzip members, at
// the first deflate block boundary after each kGzipSpan bytes of output.
struct SeekIndex {
    static constexpr std::uint64_t kNoDamage = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::uint64_t kUnknownSize = std::numeric_limits<std::uint64_t>::max();
    // Output between two gzip window points: 1 MiB keeps the windows, which
    // deflate shrinks to about a third, near 1% of the stream, and a read
    // from a point decodes half a span on average.
    static constexpr std::uint64_t kGzipSpan = std::uint64_t{1} << 20;
    // A dictionary of raw deflate is at most 32 KiB.
    static constexpr std::size_t kMaxWindow = std::size_t{32} * 1024;

    Compression format = Compression::None;
    // Ascending by uncompressedOffset and by compressedOffset; points[0] is
    // {0, 0}.
    std::vector<SeekPoint> points;
    // The decompressed stream's length when the scan reached the end of the
    // compressed data, else kUnknownSize.
    std::uint64_t uncompressedSize = kUnknownSize;
    // The first decompressed byte that cannot be vouched for, or kNoDamage.
    // Bytes before it are exact; reads at or past it report damage.
    std::uint64_t damageOffset = kNoDamage;
};

// Whether index can serve reads: a known format, points in order from {0, 0},
// windows only on gzip points and within a bound, bits below 8, damage and
// size not before the last point. A saved index is checked so before use.
bool IsUsable(const SeekIndex& index);

}  // namespace kestrel::archive
