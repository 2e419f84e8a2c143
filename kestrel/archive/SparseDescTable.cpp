/*
 * Keeps sparse maps in a vector indexed by descriptor id, sharing ownership with whoever attached
 * them.
 */
#include <kestrel/archive/SparseDescTable.hpp>
#include <kestrel/archive/SparseMap.hpp>

#include <utility>

namespace kestrel::tar {

void SparseDescTable::Attach(std::int32_t id, std::shared_ptr<const SparseMap> map)
{
    const auto slot = static_cast<std::size_t>(id);
    if (slot >= maps_.size()) {
        maps_.resize(slot + 1);
    }
    maps_[slot] = std::move(map);
}

void SparseDescTable::Detach(std::int32_t id)
{
    // Find's range check keeps an id beyond the vector from being indexed.
    if (Find(id) != nullptr) {
        maps_[static_cast<std::size_t>(id)].reset();
    }
}

}  // namespace kestrel::tar
