#include "platform/concurrency/CurrentScheduler.h"

#include <stdexcept>
#include <vector>

namespace Concurrency {
namespace {

// Schedulers this thread created and has not yet detached from, the innermost last.
thread_local std::vector<std::shared_ptr<Scheduler>> t_attached;
// Set on worker threads: the scheduler whose tasks they run (holds no reference of its own).
thread_local std::weak_ptr<Scheduler> t_worker;

} // namespace

void CurrentScheduler::Create(const SchedulerPolicy& policy)
{
    auto scheduler = Scheduler::Create(policy);
    scheduler->Reference(); // the attached thread's reference, dropped by Detach
    t_attached.push_back(std::move(scheduler));
}

void CurrentScheduler::Detach()
{
    if (t_attached.empty())
        throw std::logic_error("this thread has no scheduler of its own to detach from");
    auto scheduler = std::move(t_attached.back());
    t_attached.pop_back();
    scheduler->Release();
}

void CurrentScheduler::RegisterShutdownEvent(event& shutdown) { Get()->RegisterShutdownEvent(shutdown); }

std::shared_ptr<Scheduler> CurrentScheduler::Get()
{
    if (!t_attached.empty())
        return t_attached.back();
    if (auto worker = t_worker.lock())
        return worker;
    // Referenced once and never released: it lives, idle, until the process ends.
    static const std::shared_ptr<Scheduler> fallback = [] {
        auto made = Scheduler::Create(SchedulerPolicy{});
        made->Reference();
        return made;
    }();
    return fallback;
}

void CurrentScheduler::AttachWorker(std::shared_ptr<Scheduler> scheduler) { t_worker = std::move(scheduler); }

} // namespace Concurrency
