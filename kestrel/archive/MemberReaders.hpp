#pragma once

#include <kestrel/archive/MemberReader.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kestrel::tar {

// The readers of an archive's descriptor slots, by id. They are made in
// chunks that never move once made, so that an operation on an open
// descriptor finds its reader without a lock while other threads open and
// close descriptors. An id is taken (DescriptorSlots) before its reader is
// taken and given back after its reader is released, so one thread at a time
// takes or releases a reader.
class MemberReaders {
public:
    // Ids are 16-bit signed counts (MCLT_LibFileTable).
    static constexpr std::size_t kIdLimit = std::size_t{1} << 15;
    static constexpr std::size_t kChunkSize = 64;

    MemberReaders() = default;
    ~MemberReaders();
    MemberReaders(const MemberReaders&) = delete;
    MemberReaders& operator=(const MemberReaders&) = delete;

    // The reader of id while it is open, else null. Any thread, no lock.
    MemberReader* Find(std::int32_t id) const
    {
        Slot* slot = SlotOf(id);
        return slot != nullptr && slot->open.load(std::memory_order_acquire) ? &slot->reader : nullptr;
    }
    // The reader of id, a slot just taken, for its Start; null when memory
    // for its chunk cannot be had. Publish then makes it found.
    MemberReader* Take(std::int32_t id);
    void Publish(std::int32_t id);
    // Id is found no more; its reader keeps its cursor for the slot's next
    // use. False when id was not open, or another thread released it first.
    bool Release(std::int32_t id);
    // Calls visit with every reader made, open or not.
    template <class Visit>
    void ForEach(Visit visit)
    {
        for (std::atomic<Chunk*>& entry : chunks_) {
            if (Chunk* chunk = entry.load(std::memory_order_acquire)) {
                for (Slot& slot : chunk->slots) {
                    visit(slot.reader);
                }
            }
        }
    }

private:
    // A cache line or more each, so that threads reading through
    // neighbouring descriptors do not write to one line.
    struct alignas(64) Slot {
        std::atomic<bool> open{false};
        MemberReader reader;
    };
    struct Chunk {
        Slot slots[kChunkSize];
    };

    Slot* SlotOf(std::int32_t id) const
    {
        if (id < 1 || static_cast<std::size_t>(id) >= kIdLimit) {
            return nullptr;
        }
        const auto at = static_cast<std::size_t>(id);
        Chunk* chunk = chunks_[at / kChunkSize].load(std::memory_order_acquire);
        return chunk != nullptr ? &chunk->slots[at % kChunkSize] : nullptr;
    }

    std::atomic<Chunk*> chunks_[kIdLimit / kChunkSize] = {};
};

}  // namespace kestrel::tar
