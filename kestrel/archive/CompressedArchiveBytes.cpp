/*
 * Tells a gzip file, and zstd or xz where built in, by its first bytes, and gives out its
 * decompressed bytes through cursors that each own a decoder. Both factories end in FromIndex, so
 * one check guards the index. A scan cursor gets the point list and this object, so its reads fill
 * index_ with points, length and damage; an ordinary cursor gets null for both. No lock guards
 * index_, so the scan must be over before ordinary cursors read.
 */
#include <kestrel/archive/CompressedArchiveBytes.hpp>

#include <kestrel/archive/CompressedCursor.hpp>
#include <kestrel/archive/GzipDecoder.hpp>
#if defined(KESTREL_ZSTD_XZ)
#include <kestrel/archive/XzDecoder.hpp>
#include <kestrel/archive/ZstdDecoder.hpp>
#endif

#include <algorithm>
#include <new>

namespace kestrel::archive {

CompressedArchiveBytes::CompressedArchiveBytes(std::shared_ptr<const ArchiveBytes> file, SeekIndex index)
    : file_(std::move(file)), index_(std::move(index))
{
}

std::unique_ptr<CompressedArchiveBytes> CompressedArchiveBytes::ForScan(std::shared_ptr<const ArchiveBytes> file,
                                                                        Compression format)
{
    SeekIndex index;
    index.format = format;
    // The stream's start is the one point known before a scan; with an empty list PointAtOrBefore
    // would have nothing to step back to.
    index.points.emplace_back();
    return FromIndex(std::move(file), std::move(index));
}

std::unique_ptr<CompressedArchiveBytes> CompressedArchiveBytes::FromIndex(std::shared_ptr<const ArchiveBytes> file,
                                                                          SeekIndex index)
{
    if (file == nullptr || !IsUsable(index)) {
        return nullptr;
    }
    return std::unique_ptr<CompressedArchiveBytes>(new (std::nothrow)
                                                       CompressedArchiveBytes(std::move(file), std::move(index)));
}

namespace {

constexpr unsigned char kGzipMagic[] = {0x1F, 0x8B};
constexpr unsigned char kZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr unsigned char kXzMagic[] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
// Skippable zstd frames: 50 to 5F, then 2A 4D 18.
constexpr unsigned char kSkippableTail[] = {0x2A, 0x4D, 0x18};
// Drops the low four bits, so 5A gives 50 and matches while 60 does not.
constexpr unsigned char kSkippableMask = 0xF0;
constexpr unsigned char kSkippableHigh = 0x50;
// The longest magic, so a single read covers every test in FormatOf.
constexpr std::size_t kMagicBytes = sizeof kXzMagic;

template <std::size_t N>
bool StartsWith(const unsigned char* bytes, std::size_t size, const unsigned char (&magic)[N])
{
    // The size is compared first, so a short file is never matched on the zeros that fill the rest
    // of the buffer.
    return size >= N && std::equal(magic, magic + N, bytes);
}

}  // namespace

Compression CompressedArchiveBytes::FormatOf(const ArchiveBytes& file)
{
    const std::unique_ptr<ByteCursor> cursor = file.NewCursor();
    unsigned char first[kMagicBytes] = {};
    // Without a cursor got is 0 and every test fails, which gives None.
    const std::size_t got = cursor != nullptr ? cursor->ReadAt(0, first, sizeof first) : 0;
    if (StartsWith(first, got, kGzipMagic)) {
        return Compression::Gzip;
    }
#if defined(KESTREL_ZSTD_XZ)
    if (StartsWith(first, got, kZstdMagic) ||
        (got >= 4 && (first[0] & kSkippableMask) == kSkippableHigh && std::equal(kSkippableTail, kSkippableTail + 3, first + 1))) {
        return Compression::Zstd;
    }
    if (StartsWith(first, got, kXzMagic)) {
        return Compression::Xz;
    }
#endif
    return Compression::None;
}

std::unique_ptr<StreamDecoder> CompressedArchiveBytes::NewDecoder(std::vector<SeekPoint>* record) const
{
    switch (index_.format) {
    case Compression::Gzip:
        return std::unique_ptr<StreamDecoder>(new (std::nothrow) GzipDecoder(*file_, record));
#if defined(KESTREL_ZSTD_XZ)
    case Compression::Zstd:
        return std::unique_ptr<StreamDecoder>(new (std::nothrow) ZstdDecoder(*file_, record));
    case Compression::Xz:
        return std::unique_ptr<StreamDecoder>(new (std::nothrow) XzDecoder(*file_, record));
#endif
    default:
        break;
    }
    return nullptr;
}

std::unique_ptr<ByteCursor> CompressedArchiveBytes::NewCursor() const
{
    std::unique_ptr<StreamDecoder> decoder = NewDecoder(nullptr);
    if (decoder == nullptr) {
        return nullptr;
    }
    // The cursor keeps a reference to this object and must not outlive it.
    return std::unique_ptr<ByteCursor>(new (std::nothrow) CompressedCursor(*this, nullptr, std::move(decoder)));
}

std::unique_ptr<ByteCursor> CompressedArchiveBytes::NewScanCursor()
{
    std::unique_ptr<StreamDecoder> decoder = NewDecoder(&index_.points);
    if (decoder == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<ByteCursor>(new (std::nothrow) CompressedCursor(*this, this, std::move(decoder)));
}

// Needs the points in ascending order. With points at 0, 100 and 250, offset 249 gives 100 and
// offset 250 gives 250 itself. The reference points into the vector, so a caller copies the point
// before a decoder may add another.
const SeekPoint& CompressedArchiveBytes::PointAtOrBefore(std::uint64_t offset) const
{
    // points[0] is at 0, so some point is at or before every offset.
    const auto after = std::upper_bound(
        index_.points.begin(), index_.points.end(), offset,
        [](std::uint64_t wanted, const SeekPoint& point) { return wanted < point.uncompressedOffset; });
    return *(after - 1);
}

// The lowest offset wins, so damage met later in the stream never uncovers bytes already ruled
// out.
void CompressedArchiveBytes::NoteDamage(std::uint64_t offset) { index_.damageOffset = std::min(index_.damageOffset, offset); }

void CompressedArchiveBytes::NoteEnd(std::uint64_t size) { index_.uncompressedSize = size; }

}  // namespace kestrel::archive
