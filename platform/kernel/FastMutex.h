// Fast mutex: a sleeping lock whose free state is all zeros (valid in a zeroed device extension,
// trivially destructible), with a try-acquire. Taken and given back without a system call unless
// another thread waits for it.
#pragma once
#include <atomic>
#include <cstdint>

namespace Kernel {

class FastMutex {
public:
    bool TryAcquire()
    {
        std::uint32_t expected = FREE;
        return state_.compare_exchange_strong(expected, HELD, std::memory_order_acquire);
    }
    void Acquire()
    {
        std::uint32_t state = FREE;
        if (state_.compare_exchange_strong(state, HELD, std::memory_order_acquire))
            return;
        // Held: mark it contended, so that its release wakes us, and sleep until it is free.
        if (state != CONTENDED)
            state = state_.exchange(CONTENDED, std::memory_order_acquire);
        while (state != FREE) {
            state_.wait(CONTENDED);
            state = state_.exchange(CONTENDED, std::memory_order_acquire);
        }
    }
    void Release()
    {
        if (state_.exchange(FREE, std::memory_order_release) == CONTENDED)
            state_.notify_one();
    }
    // Makes a lock left held (a stopped disk's) free again, with no thread waiting for it.
    void Reset() { state_.store(FREE); }

private:
    static constexpr std::uint32_t FREE = 0, HELD = 1, CONTENDED = 2;
    std::atomic<std::uint32_t> state_{FREE}; // atomic
};

} // namespace Kernel
