/*
 * Keeps the count in one atomic: Release raises it by compare-and-exchange, and Wait takes one
 * from it or sleeps until the value changes.
 */
#include "platform/kernel/Semaphore.h"

namespace Kernel {

void Semaphore::Initialize(std::int32_t count, std::int32_t limit)
{
    limit_ = limit;
    count_.store(count);
}

NTSTATUS Semaphore::Release(std::int32_t adjustment)
{
    std::int32_t current = count_.load();
    do {
        // Subtracting from the limit avoids overflowing the sum: with limit 10 and count 8, an
        // adjustment of 3 compares 8 with 7 and is refused.
        if (adjustment <= 0 || current > limit_ - adjustment)
            return STATUS_SEMAPHORE_LIMIT_EXCEEDED;
    } while (!count_.compare_exchange_weak(current, current + adjustment));
    if (adjustment == 1)
        count_.notify_one();
    else
        count_.notify_all();
    return STATUS_SUCCESS;
}

void Semaphore::Wait()
{
    for (;;) {
        std::int32_t current = count_.load();
        while (current > 0)
            if (count_.compare_exchange_weak(current, current - 1))
                return;
        // Sleeps only while the count still equals the value read, so a release in between is not
        // missed.
        count_.wait(current);
    }
}

} // namespace Kernel
