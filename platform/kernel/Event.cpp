#include "platform/kernel/Event.h"

#include <chrono>
#include <thread>

namespace Kernel {

void Event::Initialize(EventType type, bool signalled)
{
    m_type = type;
    m_state.store(signalled ? 1 : 0);
}

void Event::Set()
{
    m_state.store(1);
    if (m_type == EventType::Notification)
        m_state.notify_all();
    else
        m_state.notify_one();
}

void Event::Clear() { m_state.store(0); }

void Event::Wait()
{
    for (;;) {
        if (m_type == EventType::Synchronization) {
            std::uint32_t expected = 1;
            if (m_state.compare_exchange_strong(expected, 0))
                return;
        } else if (m_state.load() != 0) {
            return;
        }
        m_state.wait(0);
    }
}

bool Event::WaitFor(std::uint32_t milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        if (m_type == EventType::Synchronization) {
            std::uint32_t expected = 1;
            if (m_state.compare_exchange_strong(expected, 0))
                return true;
        } else if (m_state.load() != 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace Kernel
