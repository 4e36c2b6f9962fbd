// A manual-reset event: set wakes every waiter and stays set until reset. The application
// waits on one for its scheduler's shutdown.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>

namespace Concurrency {

inline constexpr unsigned COOPERATIVE_TIMEOUT_INFINITE = std::numeric_limits<unsigned>::max();
inline constexpr std::size_t COOPERATIVE_WAIT_TIMEOUT = std::numeric_limits<std::size_t>::max();

class event {
public:
    event() = default;
    event(const event&) = delete;
    event& operator=(const event&) = delete;

    void set();
    void reset();
    // 0 once the event is set; COOPERATIVE_WAIT_TIMEOUT when `timeoutMs` passed first.
    std::size_t wait(unsigned timeoutMs = COOPERATIVE_TIMEOUT_INFINITE);

private:
    std::mutex lock_;
    std::condition_variable changed_; // signalled under lock_ when set_ becomes true
    bool set_ = false;                // guarded by lock_
};

} // namespace Concurrency
