/*
 * Implements both event types over one atomic word, 0 or 1. Waiters test the word in a loop, and
 * for synchronization events the test also takes the signal.
 */
#include "platform/kernel/Event.h"

#include <chrono>
#include <thread>

namespace Kernel {

void Event::Initialize(EventType type, bool signalled)
{
    type_ = type;
    state_.store(signalled ? 1 : 0);
}

void Event::Set()
{
    state_.store(1);
    if (type_ == EventType::Notification)
        state_.notify_all();
    else
        state_.notify_one();
}

void Event::Clear() { state_.store(0); }

void Event::Wait()
{
    for (;;) {
        if (type_ == EventType::Synchronization) {
            std::uint32_t expected = 1;
            if (state_.compare_exchange_strong(expected, 0))
                return;
        } else if (state_.load() != 0) {
            return;
        }
        // Waking proves nothing: another waiter may have taken the signal first, so the loop tests
        // again.
        state_.wait(0);
    }
}

bool Event::WaitFor(std::uint32_t milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (type_ == EventType::Synchronization) {
            std::uint32_t expected = 1;
            if (state_.compare_exchange_strong(expected, 0))
                return true;
        } else if (state_.load() != 0) {
            return true;
        }
        // Tested after the state, so a wait of 0 milliseconds still succeeds on a signalled event.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace Kernel
