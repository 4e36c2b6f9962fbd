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
    std::unique_lock guard(m_lock);
    if (m_shuttingDown)
        throw std::logic_error("the scheduler has shut down");
    ++m_references; // the task's own, released when it has run
    m_queue.push_back(std::move(task));
    if (m_idle >= m_queue.size()) {
        m_work.notify_one();
        return;
    }
    ++m_workers;
    guard.unlock();
    std::thread(WorkerLoop, shared_from_this()).detach();
}

void Scheduler::WorkerLoop(std::shared_ptr<Scheduler> self)
{
    pthread_setname_np(pthread_self(), "qx-task");
    CurrentScheduler::AttachWorker(self);
    std::unique_lock guard(self->m_lock);
    for (;;) {
        ++self->m_idle;
        self->m_work.wait(guard, [&] { return !self->m_queue.empty() || self->m_shuttingDown; });
        --self->m_idle;
        if (self->m_queue.empty())
            break; // shutting down with nothing left to run
        auto task = std::move(self->m_queue.front());
        self->m_queue.pop_front();
        guard.unlock();
        task();
        task = nullptr; // whatever the task captured goes before its reference does
        self->Release();
        guard.lock();
    }
    if (--self->m_workers == 0)
        self->SetShutdownEvents();
    guard.unlock();
    CurrentScheduler::AttachWorker(nullptr);
}

void Scheduler::Reference()
{
    std::lock_guard guard(m_lock);
    ++m_references;
}

void Scheduler::Release()
{
    std::lock_guard guard(m_lock);
    if (--m_references != 0)
        return;
    m_shuttingDown = true;
    m_work.notify_all();
    if (m_workers == 0)
        SetShutdownEvents();
}

void Scheduler::RegisterShutdownEvent(event& shutdown)
{
    std::lock_guard guard(m_lock);
    m_shutdownEvents.push_back(&shutdown);
}

void Scheduler::SetShutdownEvents()
{
    for (event* shutdown : m_shutdownEvents)
        shutdown->set();
    m_shutdownEvents.clear();
}

std::size_t Scheduler::WorkerCount()
{
    std::lock_guard guard(m_lock);
    return m_workers;
}

} // namespace Concurrency
