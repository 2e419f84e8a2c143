#include <kestrel/archive/ErrorTexts.hpp>

#include <atomic>
#include <new>
#include <unordered_map>

namespace kestrel::tar {

namespace {

std::atomic<std::uint64_t> gLastKey{0};

// One entry per archive this thread has seen fail: a few dozen bytes each,
// released when the thread ends.
std::unordered_map<std::uint64_t, const char*>& Texts()
{
    thread_local std::unordered_map<std::uint64_t, const char*> texts;
    return texts;
}

}  // namespace

std::uint64_t NewErrorKey() noexcept { return gLastKey.fetch_add(1, std::memory_order_relaxed) + 1; }

void SetErrorText(std::uint64_t key, const char* text) noexcept
{
    // Without memory for the entry the text cannot be kept; the operation's
    // result still reports the failure.
    try {
        Texts()[key] = text;
    } catch (const std::bad_alloc&) {
    }
}

const char* ErrorText(std::uint64_t key) noexcept
{
    const auto& texts = Texts();
    const auto found = texts.find(key);
    return found != texts.end() ? found->second : nullptr;
}

}  // namespace kestrel::tar
