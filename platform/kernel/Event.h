// Events: notification events stay signalled until cleared; synchronization events release one
// waiter and clear themselves. Valid when zero-filled (a non-signalled notification event).
#pragma once
#include <atomic>
#include <cstdint>

namespace Kernel {

enum class EventType : std::uint32_t { Notification = 0, Synchronization = 1 };

class Event {
public:
    Event() = default;
    Event(EventType type, bool signalled) { Initialize(type, signalled); }
    void Initialize(EventType type, bool signalled);
    void Set();
    void Clear();
    bool IsSet() const { return state_.load() != 0; }
    void Wait();
    // False when the time ran out first.
    bool WaitFor(std::uint32_t milliseconds);

private:
    std::atomic<std::uint32_t> state_{0};      // atomic
    EventType type_ = EventType::Notification; // set before threads use it, read-only after
};

} // namespace Kernel
