// A scheduler of tasks over standard threads. Every task starts at once on a worker thread of its
// own (an idle worker is reused, otherwise one is added), so tasks that wait on each other, like a
// long creation and the task that shows its progress, never wait for a free worker.
//
// Lifetime: the scheduler lives while it is referenced (the thread that created it until it
// detaches, each task queued or running). When the last reference goes, its workers end and then
// every registered shutdown event is set.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Concurrency {

class event;

// The defaults are the only policy there is; kept so that creation reads as it always has.
struct SchedulerPolicy {};

class Scheduler : public std::enable_shared_from_this<Scheduler> {
public:
    static std::shared_ptr<Scheduler> Create(const SchedulerPolicy& policy);
    ~Scheduler();

    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Starts `task` on a worker; the task holds a reference until it has returned. A task must not
    // throw: task_group catches for it.
    void ScheduleTask(std::function<void()> task);

    void Reference();
    void Release();
    void RegisterShutdownEvent(event& shutdown);

    // Worker threads now alive (for tests and diagnostics).
    std::size_t WorkerCount();

private:
    explicit Scheduler(const SchedulerPolicy&) {}
    // Each worker owns a reference to its scheduler and is detached: the scheduler ends with its
    // last worker, whichever thread drops the last outside reference.
    static void WorkerLoop(std::shared_ptr<Scheduler> self);
    void SetShutdownEvents(); // with lock_ held

    std::mutex lock_;
    std::condition_variable work_;            // signalled when queue_ grows or on shutdown
    std::deque<std::function<void()>> queue_; // guarded by lock_
    std::size_t workers_ = 0;                 // guarded by lock_: worker threads alive
    std::size_t idle_ = 0;                    // guarded by lock_: workers waiting for work
    std::size_t references_ = 0;              // guarded by lock_
    bool shuttingDown_ = false;               // guarded by lock_
    std::vector<event*> shutdownEvents_;      // guarded by lock_
};

} // namespace Concurrency
