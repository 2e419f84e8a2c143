#pragma once

#include <atomic>
#include <thread>

namespace kestrel::tar {

// The lock of an archive's descriptor slots: held for a few dozen
// instructions (take the lowest free slot, mark it), by threads that each
// open and close descriptors at a high rate. A blocking mutex parks and wakes
// waiters through the kernel at such rates, which costs more than the work
// it guards; this lock spins on a read of its flag instead, and yields the
// processor after a while, so that a holder that was preempted can go on.
// Meets the standard Lockable requirements (std::lock_guard).
// A cache line of its own, so that spinning on it slows no reader of what
// lies beside it.
class alignas(64) SlotLock {
public:
    void lock() noexcept
    {
        for (unsigned spins = 0; held_.exchange(true, std::memory_order_acquire);) {
            while (held_.load(std::memory_order_relaxed)) {
                if (++spins % kSpinsBeforeYield == 0) {
                    std::this_thread::yield();
                } else {
                    Relax();
                }
            }
        }
    }
    bool try_lock() noexcept { return !held_.exchange(true, std::memory_order_acquire); }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    // About two microseconds of waiting, many times the lock's hold, before
    // the processor is handed on.
    static constexpr unsigned kSpinsBeforeYield = 128;

    // Tells the processor that this is a wait loop: the other hardware
    // thread of its core runs meanwhile, and leaving the loop costs no
    // mispredicted memory order.
    static void Relax() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    std::atomic<bool> held_{false};
};

}  // namespace kestrel::tar
