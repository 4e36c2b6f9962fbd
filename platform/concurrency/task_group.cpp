#include "platform/concurrency/task_group.h"

#include "platform/concurrency/CurrentScheduler.h"

#include <utility>

namespace Concurrency {

task_group::task_group() : m_scheduler(CurrentScheduler::Get()), m_state(std::make_shared<State>()) {}

task_group::~task_group()
{
    std::unique_lock guard(m_state->lock);
    m_state->ended.wait(guard, [this] { return m_state->running == 0; });
}

void task_group::run(std::function<void()> task)
{
    {
        std::lock_guard guard(m_state->lock);
        ++m_state->running;
    }
    auto body = [state = m_state, task = std::move(task)] {
        std::exception_ptr failure;
        if (!state->canceling.load())
            try {
                task();
            } catch (...) {
                failure = std::current_exception();
            }
        std::lock_guard guard(state->lock);
        if (failure) {
            if (!state->failure)
                state->failure = failure;
            state->canceling.store(true);
        }
        if (--state->running == 0)
            state->ended.notify_all();
    };
    try {
        m_scheduler->ScheduleTask(std::move(body));
    } catch (...) {
        std::lock_guard guard(m_state->lock);
        --m_state->running;
        throw;
    }
}

task_group_status task_group::wait()
{
    std::unique_lock guard(m_state->lock);
    m_state->ended.wait(guard, [this] { return m_state->running == 0; });
    const bool wasCanceled = m_state->canceling.exchange(false);
    if (auto failure = std::exchange(m_state->failure, nullptr))
        std::rethrow_exception(failure);
    return wasCanceled ? canceled : completed;
}

task_group_status task_group::run_and_wait(std::function<void()> task)
{
    // The last task runs on the calling thread, which would only wait otherwise.
    if (!m_state->canceling.load())
        try {
            task();
        } catch (...) {
            std::lock_guard guard(m_state->lock);
            if (!m_state->failure)
                m_state->failure = std::current_exception();
            m_state->canceling.store(true);
        }
    return wait();
}

void task_group::cancel()
{
    m_state->canceling.store(true);
}

bool task_group::is_canceling() const
{
    return m_state->canceling.load();
}

} // namespace Concurrency
