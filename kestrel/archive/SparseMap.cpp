/*
 * Turns logical positions into stored ones by binary search over regions kept sorted by offset,
 * each carrying the total of stored bytes before it.
 */
#include <kestrel/archive/SparseMap.hpp>

#include <algorithm>

namespace kestrel::tar {

bool SparseMap::Add(std::uint64_t offset, std::uint64_t length)
{
    // Once offset is known not to exceed realSize_, the subtraction cannot wrap, as offset +
    // length could.
    if (offset < end_ || offset > realSize_ || length > realSize_ - offset) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    regions_.push_back(Region{offset, length, stored_});
    end_ = offset + length;
    stored_ += length;
    return true;
}

const SparseMap::Region* SparseMap::RegionAtOrBefore(std::uint64_t pos) const
{
    const auto after = std::upper_bound(regions_.begin(), regions_.end(), pos,
                                        [](std::uint64_t at, const Region& region) { return at < region.offset; });
    return after == regions_.begin() ? nullptr : &*(after - 1);
}

SparseMap::Span SparseMap::Find(std::uint64_t pos) const
{
    const Region* region = RegionAtOrBefore(pos);
    // With one region of 50 bytes at offset 100, position 120 gives 30 bytes left and 20 stored
    // before it.
    if (region != nullptr && pos - region->offset < region->length) {
        return Span{true, region->offset + region->length - pos, region->stored + (pos - region->offset)};
    }
    // In an empty map this already equals the end pointer, so the hole runs to realSize_.
    const Region* next = region == nullptr ? regions_.data() : region + 1;
    const bool last = next == regions_.data() + regions_.size();
    const std::uint64_t holeEnd = last ? realSize_ : next->offset;
    return Span{false, holeEnd - pos, last ? stored_ : next->stored};
}

std::uint64_t SparseMap::StoredBefore(std::uint64_t pos) const
{
    if (pos >= realSize_) {
        return stored_;
    }
    return Find(pos).stored;
}

}  // namespace kestrel::tar
