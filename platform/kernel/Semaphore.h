// Counting semaphore with a limit: a release that would pass the limit is refused and leaves the
// count as it was. Valid when zero-filled once Initialize has set the limit.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/kernel/Status.h"

namespace Kernel {

class Semaphore {
public:
    void Initialize(std::int32_t count, std::int32_t limit);
    // STATUS_SEMAPHORE_LIMIT_EXCEEDED when count + adjustment would pass the limit.
    NTSTATUS Release(std::int32_t adjustment = 1);
    void Wait();
    std::int32_t Count() const { return count_.load(); }
    std::int32_t Limit() const { return limit_; }

private:
    std::atomic<std::int32_t> count_{0}; // atomic
    std::int32_t limit_ = 0;             // set before threads use it, read-only after
};

} // namespace Kernel
