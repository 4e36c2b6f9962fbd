#include "platform/concurrency/event.h"

#include <chrono>

namespace Concurrency {

void event::set()
{
    // Notified under the lock: a waiter that wakes may destroy the event at once, so set must not
    // touch it after the lock is released.
    std::lock_guard guard(lock_);
    set_ = true;
    changed_.notify_all();
}

void event::reset()
{
    std::lock_guard guard(lock_);
    set_ = false;
}

std::size_t event::wait(unsigned timeoutMs)
{
    std::unique_lock guard(lock_);
    if (timeoutMs == COOPERATIVE_TIMEOUT_INFINITE) {
        changed_.wait(guard, [this] { return set_; });
        return 0;
    }
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return set_; })
               ? 0
               : COOPERATIVE_WAIT_TIMEOUT;
}

} // namespace Concurrency
