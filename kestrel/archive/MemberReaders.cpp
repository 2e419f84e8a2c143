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
    if (entry.load(std::memory_order_acquire) == nullptr) {
        // Exhaustion shows as no reader, which the caller reports.
        Chunk* made = new (std::nothrow) Chunk();
        if (made == nullptr) {
            return nullptr;
        }
        // Threads taking ids of one new chunk at once each make it; the first stored serves.
        Chunk* expected = nullptr;
        if (!entry.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
            delete made;
        }
    }
    return &SlotOf(id)->reader;
}

void MemberReaders::Publish(std::int32_t id) { SlotOf(id)->open.store(true, std::memory_order_release); }

bool MemberReaders::Release(std::int32_t id)
{
    Slot* slot = SlotOf(id);
    if (slot == nullptr || !slot->open.exchange(false, std::memory_order_acq_rel)) {
        return false;
    }
    slot->reader.Finish();
    return true;
}

}  // namespace kestrel::tar
