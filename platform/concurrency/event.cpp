#include "platform/concurrency/event.h"

#include <chrono>

namespace Concurrency {

void event::set()
{
    // Notified under the lock: a waiter that wakes may destroy the event at once, so set must not
    // touch it after the lock is released.
    std::lock_guard guard(m_lock);
    m_set = true;
    m_changed.notify_all();
}

void event::reset()
{
    std::lock_guard guard(m_lock);
    m_set = false;
}

std::size_t event::wait(unsigned timeoutMs)
{
    std::unique_lock guard(m_lock);
    if (timeoutMs == COOPERATIVE_TIMEOUT_INFINITE) {
        m_changed.wait(guard, [this] { return m_set; });
        return 0;
    }
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return m_set; })
        ? 0
        : COOPERATIVE_WAIT_TIMEOUT;
}

} // namespace Concurrency
