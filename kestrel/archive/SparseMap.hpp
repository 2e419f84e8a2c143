#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel::tar {

// Where the content of a member with holes lies. The member's logical content
// is realSize bytes; only the data regions are stored in the archive, back to
// back and in logical order, and every byte outside them reads as zero. The
// map is built once by the scan and then shared, unchanged, by every
// descriptor open on the member.
class SparseMap {
public:
    // A stretch of the logical content that is either all stored data or all hole.
    struct Span {
        bool isData;
        // Bytes from the asked position to the end of the stretch.
        std::uint64_t length;
        // Bytes of stored data that lie before the asked position: where,
        // counted from the member's first stored byte, its data goes on.
        std::uint64_t stored;
    };

    explicit SparseMap(std::uint64_t realSize) : realSize_(realSize) {}

    // Appends a data region. False, leaving the map as it was, when the region
    // starts before the end of the previous one (out of order or overlapping)
    // or ends past the real size. Empty regions are checked and then dropped.
    bool Add(std::uint64_t offset, std::uint64_t length);

    std::uint64_t RealSize() const { return realSize_; }
    // The bytes of stored data the regions take together.
    std::uint64_t StoredSize() const { return stored_; }

    // Calls visit(offset, length) with each data region, in order.
    template <class Visit>
    void EachRegion(Visit visit) const
    {
        for (const Region& region : regions_) {
            visit(region.offset, region.length);
        }
    }
    std::size_t RegionCount() const { return regions_.size(); }

    // The stretch that holds logical position pos; pos must be below RealSize.
    Span Find(std::uint64_t pos) const;
    // Bytes of stored data before logical position pos (at most RealSize).
    std::uint64_t StoredBefore(std::uint64_t pos) const;

private:
    struct Region {
        std::uint64_t offset;
        std::uint64_t length;
        // Bytes of stored data before the region.
        std::uint64_t stored;
    };

    // The last region that starts at or before pos, or null when none does.
    const Region* RegionAtOrBefore(std::uint64_t pos) const;

    std::uint64_t realSize_;
    std::uint64_t end_ = 0;
    std::uint64_t stored_ = 0;
    std::vector<Region> regions_;
};

}  // namespace kestrel::tar
