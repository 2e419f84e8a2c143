#include <kestrel/archive/SeekIndex.hpp>

#include <zlib.h>

namespace kestrel::archive {

namespace {

constexpr std::uint8_t kBitsPerByte = 8;

bool IsKnownFormat(Compression format)
{
    return format == Compression::Gzip || format == Compression::Zstd || format == Compression::Xz;
}

// A compressed window may be a little larger than the window itself, never
// more than deflate's own bound for it.
std::size_t MaxCompressedWindow() { return compressBound(static_cast<uLong>(SeekIndex::kMaxWindow)); }

bool IsUsablePoint(const SeekPoint& point, Compression format)
{
    if (point.bits >= kBitsPerByte || point.window.size() > MaxCompressedWindow()) {
        return false;
    }
    if (format != Compression::Gzip) {
        return point.bits == 0 && point.window.empty();
    }
    // A point inside a gzip member needs its window; a bit offset points into
    // the byte before, so there must be one.
    return (point.bits == 0 || point.compressedOffset > 0) && (point.bits == 0 || !point.window.empty());
}

}  // namespace

bool IsUsable(const SeekIndex& index)
{
    if (!IsKnownFormat(index.format) || index.points.empty()) {
        return false;
    }
    const SeekPoint& first = index.points.front();
    if (first.compressedOffset != 0 || first.uncompressedOffset != 0 || !first.window.empty() || first.bits != 0) {
        return false;
    }
    for (std::size_t i = 0; i < index.points.size(); ++i) {
        const SeekPoint& point = index.points[i];
        if (!IsUsablePoint(point, index.format)) {
            return false;
        }
        if (i > 0) {
            const SeekPoint& before = index.points[i - 1];
            if (point.uncompressedOffset <= before.uncompressedOffset ||
                point.compressedOffset <= before.compressedOffset) {
                return false;
            }
        }
    }
    return index.uncompressedSize == SeekIndex::kUnknownSize ||
           index.uncompressedSize >= index.points.back().uncompressedOffset;
}

}  // namespace kestrel::archive
