#include <kestrel/archive/SeekIndex.hpp>

#include <zlib.h>

#include <cstring>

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

constexpr char kMagic[] = "KSP1";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
// Bytes of a point's fixed fields in the saved form.
constexpr std::size_t kPointFieldsSize = 8 + 8 + 1 + 1 + 4;

void PutLittle(std::string& out, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// Reads a little-endian number of width bytes from the front of bytes and
// moves past it; false when bytes holds fewer.
bool TakeLittle(std::string_view& bytes, std::size_t width, std::uint64_t& value)
{
    if (bytes.size() < width) {
        return false;
    }
    value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
    bytes.remove_prefix(width);
    return true;
}

bool TakePoint(std::string_view& bytes, SeekPoint& point)
{
    std::uint64_t bits = 0;
    std::uint64_t check = 0;
    std::uint64_t length = 0;
    if (!TakeLittle(bytes, 8, point.compressedOffset) || !TakeLittle(bytes, 8, point.uncompressedOffset) ||
        !TakeLittle(bytes, 1, bits) || !TakeLittle(bytes, 1, check) || !TakeLittle(bytes, 4, length) ||
        length > MaxCompressedWindow() || bytes.size() < length) {
        return false;
    }
    point.bits = static_cast<std::uint8_t>(bits);
    point.check = static_cast<std::uint8_t>(check);
    point.window.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    bytes.remove_prefix(static_cast<std::size_t>(length));
    return true;
}

}  // namespace

std::string EncodeSeekIndex(const SeekIndex& index)
{
    std::string out(kMagic, kMagicSize);
    PutLittle(out, static_cast<std::uint64_t>(index.format), 1);
    PutLittle(out, index.uncompressedSize, 8);
    PutLittle(out, index.damageOffset, 8);
    PutLittle(out, index.points.size(), 8);
    for (const SeekPoint& point : index.points) {
        PutLittle(out, point.compressedOffset, 8);
        PutLittle(out, point.uncompressedOffset, 8);
        PutLittle(out, point.bits, 1);
        PutLittle(out, point.check, 1);
        PutLittle(out, point.window.size(), 4);
        out.append(reinterpret_cast<const char*>(point.window.data()), point.window.size());
    }
    return out;
}

bool DecodeSeekIndex(std::string_view bytes, SeekIndex& index)
{
    if (bytes.size() < kMagicSize || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0) {
        return false;
    }
    bytes.remove_prefix(kMagicSize);
    std::uint64_t format = 0;
    std::uint64_t count = 0;
    if (!TakeLittle(bytes, 1, format) || !TakeLittle(bytes, 8, index.uncompressedSize) ||
        !TakeLittle(bytes, 8, index.damageOffset) || !TakeLittle(bytes, 8, count) ||
        count > bytes.size() / kPointFieldsSize) {
        return false;
    }
    index.format = static_cast<Compression>(format);
    index.points.resize(static_cast<std::size_t>(count));
    for (SeekPoint& point : index.points) {
        if (!TakePoint(bytes, point)) {
            return false;
        }
    }
    return bytes.empty() && IsUsable(index);
}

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
