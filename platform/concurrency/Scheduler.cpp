/*
 * Queues tasks for detached worker threads and counts references to decide when to stop.
 * ScheduleTask takes a reference per task, WorkerLoop runs the task and drops it, and the Release
 * that reaches zero wakes the workers to leave. One mutex guards all the state but is never held
 * while a task runs.
 */
#include "platform/concurrency/Scheduler.h"

#include "platform/concurrency/CurrentScheduler.h"
#include "platform/concurrency/event.h"

#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace Concurrency {

std::shared_ptr<Scheduler> Scheduler::Create(const SchedulerPolicy& policy)
{
    return std::shared_ptr<Scheduler>(new Scheduler(policy));
}

Scheduler::~Scheduler() = default;

void Scheduler::ScheduleTask(std::function<void()> task)
{
    std::unique_lock guard(lock_);
    if (shuttingDown_)
        throw std::logic_error("the scheduler has shut down");
    ++references_; // the task's own, released when it has run
    queue_.push_back(std::move(task));
    // A notified worker stays in idle_ until it wakes, so the whole queue is compared: with one
    // idle worker, a second task queued before it wakes makes 1 >= 2 false and adds a thread.
    if (idle_ >= queue_.size()) {
        work_.notify_one();
        return;
    }
    ++workers_;
    guard.unlock();
    std::thread(WorkerLoop, shared_from_this()).detach();
}

void Scheduler::WorkerLoop(std::shared_ptr<Scheduler> self)
{
    pthread_setname_np(pthread_self(), "qx-task");
    CurrentScheduler::AttachWorker(self);
    std::unique_lock guard(self->lock_);
    for (;;) {
        ++self->idle_;
        self->work_.wait(guard, [&] { return !self->queue_.empty() || self->shuttingDown_; });
        --self->idle_;
        if (self->queue_.empty())
            break; // shutting down with nothing left to run
        auto task = std::move(self->queue_.front());
        self->queue_.pop_front();
        guard.unlock();
        task();
        task = nullptr; // whatever the task captured goes before its reference does
        // Called unlocked, since Release takes the same non-recursive mutex.
        self->Release();
        guard.lock();
    }
    if (--self->workers_ == 0)
        self->SetShutdownEvents();
    guard.unlock();
    CurrentScheduler::AttachWorker(nullptr);
}

void Scheduler::Reference()
{
    std::lock_guard guard(lock_);
    ++references_;
}

void Scheduler::Release()
{
    std::lock_guard guard(lock_);
    // Each Release must pair with an earlier Reference; the count is unsigned and would wrap below
    // zero.
    if (--references_ != 0)
        return;
    shuttingDown_ = true;
    work_.notify_all();
    // With workers alive, the last one to leave sets the events instead.
    if (workers_ == 0)
        SetShutdownEvents();
}

void Scheduler::RegisterShutdownEvent(event& shutdown)
{
    std::lock_guard guard(lock_);
    shutdownEvents_.push_back(&shutdown);
}

void Scheduler::SetShutdownEvents()
{
    // Held as plain pointers, so each event must outlive this call.
    for (event* shutdown : shutdownEvents_)
        shutdown->set();
    shutdownEvents_.clear();
}

std::size_t Scheduler::WorkerCount()
{
    std::lock_guard guard(lock_);
    return workers_;
}

} // namespace Concurrency
