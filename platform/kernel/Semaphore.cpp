#include "platform/kernel/Semaphore.h"

namespace Kernel {

void Semaphore::Initialize(std::int32_t count, std::int32_t limit)
{
    m_limit = limit;
    m_count.store(count);
}

NTSTATUS Semaphore::Release(std::int32_t adjustment)
{
    std::int32_t current = m_count.load();
    do {
        if (adjustment <= 0 || current > m_limit - adjustment)
            return STATUS_SEMAPHORE_LIMIT_EXCEEDED;
    } while (!m_count.compare_exchange_weak(current, current + adjustment));
    if (adjustment == 1)
        m_count.notify_one();
    else
        m_count.notify_all();
    return STATUS_SUCCESS;
}

void Semaphore::Wait()
{
    for (;;) {
        std::int32_t current = m_count.load();
        while (current > 0)
            if (m_count.compare_exchange_weak(current, current - 1))
                return;
        m_count.wait(current);
    }
}

} // namespace Kernel
