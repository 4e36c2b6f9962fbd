// The scheduler of the calling thread. A thread attaches to the scheduler it creates; task
// groups started on it, and on that scheduler's workers, use it. A thread without one uses a
// process-wide default scheduler made on first use.
#pragma once

#include "platform/concurrency/Scheduler.h"

namespace Concurrency {

class CurrentScheduler {
public:
    static void Create(const SchedulerPolicy& policy);
    static void Detach();
    static void RegisterShutdownEvent(event& shutdown);
    // The calling thread's scheduler, or the default one; never null.
    static std::shared_ptr<Scheduler> Get();

    // Used by the workers: the thread runs its tasks on `scheduler`.
    static void AttachWorker(std::shared_ptr<Scheduler> scheduler);
};

} // namespace Concurrency
