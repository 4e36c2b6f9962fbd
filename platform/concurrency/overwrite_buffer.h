// A one-value message block: every send replaces the value and never waits; a receive waits only
// until a first value exists, then returns the latest at once and leaves it in place. Used to
// hand progress from a busy worker to whoever draws it, decoupling their paces.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace Concurrency {

template <class T>
class overwrite_buffer {
public:
    overwrite_buffer() = default;
    overwrite_buffer(const overwrite_buffer&) = delete;
    overwrite_buffer& operator=(const overwrite_buffer&) = delete;

    bool send(const T& value)
    {
        {
            std::lock_guard guard(lock_);
            value_ = value;
            ++sent_;
        }
        arrived_.notify_all();
        return true;
    }

    T receive()
    {
        std::unique_lock guard(lock_);
        arrived_.wait(guard, [this] { return value_.has_value(); });
        return *value_;
    }

    // Waits at most `timeout` for a value newer than the `seen`-th send; returns it and updates
    // `seen`, or nothing on time-out. Lets a reader sleep between changes instead of spinning on
    // the same value, while still looking up now and then (for a cancel, say).
    template <class Rep, class Period>
    std::optional<T> receive_newer(std::uint64_t& seen, std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock guard(lock_);
        if (!arrived_.wait_for(guard, timeout, [&] { return sent_ > seen; }))
            return std::nullopt;
        seen = sent_;
        return value_;
    }

    bool has_value() const
    {
        std::lock_guard guard(lock_);
        return value_.has_value();
    }

private:
    mutable std::mutex lock_;
    std::condition_variable arrived_; // signalled after every send
    std::optional<T> value_;          // guarded by lock_
    std::uint64_t sent_ = 0;          // guarded by lock_: sends so far
};

template <class T>
bool send(overwrite_buffer<T>& target, const T& value)
{
    return target.send(value);
}

template <class T>
bool asend(overwrite_buffer<T>& target, const T& value)
{
    return target.send(value);
}

template <class T>
T receive(overwrite_buffer<T>& source)
{
    return source.receive();
}

} // namespace Concurrency
