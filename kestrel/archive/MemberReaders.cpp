#include <kestrel/archive/MemberReaders.hpp>

#include <new>

namespace kestrel::tar {

MemberReaders::~MemberReaders()
{
    for (std::atomic<Chunk*>& entry : chunks_) {
        delete entry.load(std::memory_order_relaxed);
    }
}

MemberReader* MemberReaders::Take(std::int32_t id)
{
    if (id < 1 || static_cast<std::size_t>(id) >= kIdLimit) {
        return nullptr;
    }
    std::atomic<Chunk*>& entry = chunks_[static_cast<std::size_t>(id) / kChunkSize];
    if (entry.load(std::memory_order_relaxed) == nullptr) {
        // Exhaustion shows as no reader, which the caller reports.
        try {
            entry.store(new Chunk(), std::memory_order_release);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return &SlotOf(id)->reader;
}

void MemberReaders::Publish(std::int32_t id) { SlotOf(id)->open.store(true, std::memory_order_release); }

void MemberReaders::Release(std::int32_t id)
{
    if (Slot* slot = SlotOf(id)) {
        slot->open.store(false, std::memory_order_release);
        slot->reader.Finish();
    }
}

}  // namespace kestrel::tar
