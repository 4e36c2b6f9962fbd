// Spin lock: a busy-waiting lock for short critical sections (queue edits). Valid when
// zero-filled, trivially destructible, so it can live in a zeroed device extension.
#pragma once
#include <atomic>
#include <thread>

namespace Kernel {

class SpinLock {
public:
    void Acquire()
    {
        for (unsigned spins = 0; locked_.exchange(true, std::memory_order_acquire); ++spins)
            while (locked_.load(std::memory_order_relaxed))
                if (++spins > 64)
                    std::this_thread::yield();
    }
    void Release() { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false}; // atomic
};

class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock& lock) : lock_(lock) { lock_.Acquire(); }
    ~SpinLockGuard() { lock_.Release(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& lock_;
};

} // namespace Kernel
