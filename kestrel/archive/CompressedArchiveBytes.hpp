#pragma once

#include <kestrel/archive/ArchiveBytes.hpp>
#include <kestrel/archive/SeekIndex.hpp>
#include <kestrel/archive/StreamDecoder.hpp>

#include <memory>

namespace kestrel::archive {

// The tar stream of a gzip, zstd or xz file, decompressed on demand from
// seek points. The points come from one of two places: the archive's scan,
// which reads the decompressed stream once in order through the cursor of
// NewScanCursor while that cursor records them (see SeekIndex), or a saved
// SeekIndex given to FromIndex. Once the scan cursor is gone the points do
// not change, and any number of cursors read in parallel without a lock,
// each with its own decoder: reading on from where a read stopped never
// starts over, and a read behind the cursor or at least one seek point
// ahead of it restarts at the last point at or before its offset.
class CompressedArchiveBytes final : public ArchiveBytes {
    static_assert(SeekIndex::kUnknownSize == kUnknownLength && SeekIndex::kNoDamage == kNoDamage,
                  "the index's markers are the seam's");
public:
    // The compressed bytes of file, to be scanned. Null when format is not
    // compressed or memory fails.
    static std::unique_ptr<CompressedArchiveBytes> ForScan(std::shared_ptr<const ArchiveBytes> file, Compression format);
    // The compressed bytes of file with saved seek points; null when the
    // index is not usable (IsUsable) or memory fails. Whether the index
    // belongs to this file is the caller's to know.
    static std::unique_ptr<CompressedArchiveBytes> FromIndex(std::shared_ptr<const ArchiveBytes> file, SeekIndex index);

    // The compression of file by its first bytes (gzip 1F 8B; zstd 28 B5 2F
    // FD, or a skippable frame, which pzstd writes first; xz FD 37 7A 58 5A
    // 00), whatever its name; None for anything else and for a format this
    // build has no decoder for.
    static Compression FormatOf(const ArchiveBytes& file);

    std::unique_ptr<ByteCursor> NewCursor() const override;
    // The one cursor of the scan: it must read in order from offset 0 and
    // be gone before any other cursor is made. It records seek points,
    // notes the stream's length when a read meets its end, and the damage
    // any read meets (SeekIndex::damageOffset).
    std::unique_ptr<ByteCursor> NewScanCursor() override;
    // Known once a read has met the stream's end.
    std::uint64_t Length() const override { return index_.uncompressedSize; }
    std::uint64_t DamageOffset() const override { return index_.damageOffset; }

    // The seek points, damage and length found so far; after the scan, the
    // form to save.
    const SeekIndex& Index() const { return index_; }
    // The compressed file the bytes are decoded from.
    const std::shared_ptr<const ArchiveBytes>& File() const { return file_; }
    Compression Format() const { return index_.format; }

private:
    CompressedArchiveBytes(std::shared_ptr<const ArchiveBytes> file, SeekIndex index);

    friend class CompressedCursor;
    std::unique_ptr<StreamDecoder> NewDecoder(std::vector<SeekPoint>* record) const;
    const SeekPoint& PointAtOrBefore(std::uint64_t offset) const;
    void NoteDamage(std::uint64_t offset);
    void NoteEnd(std::uint64_t size);

    std::shared_ptr<const ArchiveBytes> file_;
    SeekIndex index_;
};

}  // namespace kestrel::archive
