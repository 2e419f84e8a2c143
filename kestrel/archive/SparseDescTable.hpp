#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrel::tar {

class SparseMap;

// The sparse maps of the open descriptors that read members with holes,
// beside the descriptor table, which knows only plain extents. A descriptor
// holds its map for as long as it is open, so a map outlives a Close of its
// archive. An archive without such members keeps this table empty, and a
// lookup then costs one comparison.
class SparseDescTable {
public:
    void Attach(std::int32_t id, std::shared_ptr<const SparseMap> map);
    void Detach(std::int32_t id);
    // The map of descriptor id, or null when it reads a plain extent.
    const SparseMap* Find(std::int32_t id) const
    {
        return id > 0 && static_cast<std::size_t>(id) < maps_.size() ? maps_[static_cast<std::size_t>(id)].get()
                                                                       : nullptr;
    }

private:
    std::vector<std::shared_ptr<const SparseMap>> maps_;
};

}  // namespace kestrel::tar
