#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kestrel::tar {

// Which descriptor ids of an archive are taken, as one bit each, handed out
// and given back by threads at once without a lock. The ids follow the
// descriptor table's rules (MCLT_LibFileTable): a new id is the lowest free
// one from 1 up, slot 0 is never handed out, and the slots number 40 at
// first and double when all are taken, up to 20480, so at most 20479 ids are
// taken at once.
//
// Threads that each open and close descriptors at a high rate meet here and
// nowhere else: taking or giving back an id is one atomic operation on the
// word of its bit, where a lock would be one more line passed between the
// processors, and held while the others wait for the lines it guards.
class DescriptorSlots {
public:
    // Ids are 16-bit signed counts.
    static constexpr std::size_t kIdLimit = std::size_t{1} << 15;
    static constexpr std::int32_t kWordBits = 64;

    DescriptorSlots();
    DescriptorSlots(const DescriptorSlots&) = delete;
    DescriptorSlots& operator=(const DescriptorSlots&) = delete;

    // The lowest free id, now taken, or 0 when all 20479 are. What the
    // previous holder of the id did before its Release happens before the return.
    std::int32_t Take();
    // Gives back an id that Take returned and that is still taken.
    void Release(std::int32_t id);
    // How many ids are taken.
    std::int16_t Count() const;

private:
    // The id taken from the words below count, or 0 when all of those are taken.
    std::int32_t TakeBelow(std::int32_t count);
    // Doubles the number of slots from seen; false when it cannot grow.
    bool Grow(std::int32_t seen);

    // The number of slots, beside the first word, which every Take reads.
    alignas(64) std::atomic<std::int32_t> count_;
    std::atomic<std::uint64_t> words_[kIdLimit / kWordBits];
};

}  // namespace kestrel::tar
