#include <kestrel/archive/DescriptorSlots.hpp>

#include <limits>

namespace kestrel::tar {

namespace {

constexpr std::int32_t kInitialSlots = 40;
// The doubled count must fit the 16-bit count; 20480 slots do not double.
constexpr std::int32_t kLargestSlotCount = std::numeric_limits<std::int16_t>::max();
constexpr std::uint64_t kSlotZero = 1;

// The bits of a word whose slots lie below count, the word's first slot being first.
std::uint64_t SlotsBelow(std::int32_t count, std::int32_t first)
{
    const std::int32_t inWord = count - first;
    return inWord >= DescriptorSlots::kWordBits ? ~std::uint64_t{0} : (std::uint64_t{1} << inWord) - 1;
}

}  // namespace

DescriptorSlots::DescriptorSlots() : count_(kInitialSlots)
{
    for (std::atomic<std::uint64_t>& word : words_) {
        word.store(0, std::memory_order_relaxed);
    }
    words_[0].store(kSlotZero, std::memory_order_relaxed);
}

std::int32_t DescriptorSlots::Take()
{
    for (;;) {
        const std::int32_t count = count_.load(std::memory_order_acquire);
        if (const std::int32_t id = TakeBelow(count); id != 0) {
            return id;
        }
        if (!Grow(count)) {
            return 0;
        }
    }
}

std::int32_t DescriptorSlots::TakeBelow(std::int32_t count)
{
    for (std::int32_t first = 0; first < count; first += kWordBits) {
        std::atomic<std::uint64_t>& word = words_[first / kWordBits];
        const std::uint64_t allowed = SlotsBelow(count, first);
        std::uint64_t bits = word.load(std::memory_order_relaxed);
        // A bit another thread took first leaves the word's fresh bits to try again.
        while (const std::uint64_t free = ~bits & allowed) {
            const std::uint64_t lowest = free & (~free + 1);
            bits = word.fetch_or(lowest, std::memory_order_acq_rel);
            if ((bits & lowest) == 0) {
                return first + __builtin_ctzll(lowest);
            }
        }
    }
    return 0;
}

bool DescriptorSlots::Grow(std::int32_t seen)
{
    const std::int32_t grown = seen * 2;
    if (grown > kLargestSlotCount) {
        return false;
    }
    // Another thread that grew the slots first leaves them larger all the same.
    std::int32_t expected = seen;
    count_.compare_exchange_strong(expected, grown, std::memory_order_acq_rel);
    return true;
}

void DescriptorSlots::Release(std::int32_t id)
{
    const auto at = static_cast<std::size_t>(id);
    words_[at / kWordBits].fetch_and(~(std::uint64_t{1} << (at % kWordBits)), std::memory_order_release);
}

std::int16_t DescriptorSlots::Count() const
{
    const std::int32_t count = count_.load(std::memory_order_acquire);
    std::int32_t taken = 0;
    for (std::int32_t first = 0; first < count; first += kWordBits) {
        taken += __builtin_popcountll(words_[first / kWordBits].load(std::memory_order_acquire));
    }
    // Slot 0 is never handed out.
    return static_cast<std::int16_t>(taken - 1);
}

}  // namespace kestrel::tar
