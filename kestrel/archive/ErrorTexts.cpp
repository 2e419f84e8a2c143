#include <kestrel/archive/ErrorTexts.hpp>

#include <atomic>
#include <cstddef>

namespace kestrel::tar {

namespace {

std::atomic<std::uint64_t> gLastKey{0};

// The texts of the archives a thread saw fail last. Trivially destructible,
// so that a thread's copy needs no destructor at the thread's end (one with a
// destructor in a DLL has crashed at thread exit under some Windows runtimes).
struct ThreadTexts {
    static constexpr std::size_t kArchives = kErrorTextArchives;
    std::uint64_t keys[kArchives];
    const char* texts[kArchives];
    // The entry the next archive new to this table takes: the oldest.
    std::size_t next;
};

thread_local ThreadTexts tTexts{};

}  // namespace

std::uint64_t NewErrorKey() noexcept { return gLastKey.fetch_add(1, std::memory_order_relaxed) + 1; }

void SetErrorText(std::uint64_t key, const char* text) noexcept
{
    ThreadTexts& own = tTexts;
    for (std::size_t at = 0; at < ThreadTexts::kArchives; ++at) {
        if (own.keys[at] == key) {
            own.texts[at] = text;
            return;
        }
    }
    own.keys[own.next] = key;
    own.texts[own.next] = text;
    own.next = (own.next + 1) % ThreadTexts::kArchives;
}

const char* ErrorText(std::uint64_t key) noexcept
{
    const ThreadTexts& own = tTexts;
    for (std::size_t at = 0; at < ThreadTexts::kArchives; ++at) {
        if (own.keys[at] == key) {
            return own.texts[at];
        }
    }
    return nullptr;
}

}  // namespace kestrel::tar
