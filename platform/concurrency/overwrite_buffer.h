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
            std::lock_guard guard(m_lock);
            m_value = value;
            ++m_sent;
        }
        m_arrived.notify_all();
        return true;
    }

    T receive()
    {
        std::unique_lock guard(m_lock);
        m_arrived.wait(guard, [this] { return m_value.has_value(); });
        return *m_value;
    }

    // Waits at most `timeout` for a value newer than the `seen`-th send; returns it and updates
    // `seen`, or nothing on time-out. Lets a reader sleep between changes instead of spinning on
    // the same value, while still looking up now and then (for a cancel, say).
    template <class Rep, class Period>
    std::optional<T> receive_newer(std::uint64_t& seen, std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock guard(m_lock);
        if (!m_arrived.wait_for(guard, timeout, [&] { return m_sent > seen; }))
            return std::nullopt;
        seen = m_sent;
        return m_value;
    }

    bool has_value() const
    {
        std::lock_guard guard(m_lock);
        return m_value.has_value();
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_arrived; // signalled after every send
    std::optional<T> m_value;          // guarded by m_lock
    std::uint64_t m_sent = 0;          // guarded by m_lock: sends so far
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
