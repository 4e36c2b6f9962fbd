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
        for (unsigned spins = 0; m_locked.exchange(true, std::memory_order_acquire); ++spins)
            while (m_locked.load(std::memory_order_relaxed))
                if (++spins > 64)
                    std::this_thread::yield();
    }
    void Release() { m_locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_locked{false}; // atomic
};

class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock& lock) : m_lock(lock) { m_lock.Acquire(); }
    ~SpinLockGuard() { m_lock.Release(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& m_lock;
};

} // namespace Kernel
