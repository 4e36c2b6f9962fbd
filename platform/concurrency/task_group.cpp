/*
 * Runs tasks on the scheduler current at construction and gathers their outcome in a shared state.
 * run counts a task before handing it over, the wrapped body counts it down, and wait sleeps until
 * the count is zero. Cancelling skips tasks not yet begun; a running one has to poll is_canceling
 * itself.
 */
#include "platform/concurrency/task_group.h"

#include "platform/concurrency/CurrentScheduler.h"

#include <utility>

namespace Concurrency {

task_group::task_group() : scheduler_(CurrentScheduler::Get()), state_(std::make_shared<State>()) {}

// A failure that no wait has collected is dropped here.
task_group::~task_group()
{
    std::unique_lock guard(state_->lock);
    state_->ended.wait(guard, [this] { return state_->running == 0; });
}

void task_group::run(std::function<void()> task)
{
    {
        std::lock_guard guard(state_->lock);
        ++state_->running;
    }
    // Captures the state rather than this: a waiter may destroy the group while the last body is
    // still releasing the lock.
    auto body = [state = state_, task = std::move(task)] {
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
        scheduler_->ScheduleTask(std::move(body));
    } catch (...) {
        // The body will never run, so its count is taken back, or wait would not end.
        std::lock_guard guard(state_->lock);
        --state_->running;
        throw;
    }
}

task_group_status task_group::wait()
{
    std::unique_lock guard(state_->lock);
    state_->ended.wait(guard, [this] { return state_->running == 0; });
    // Clears flag and failure together, leaving the group ready for reuse even when this rethrows.
    const bool wasCanceled = state_->canceling.exchange(false);
    if (auto failure = std::exchange(state_->failure, nullptr))
        std::rethrow_exception(failure);
    return wasCanceled ? canceled : completed;
}

task_group_status task_group::run_and_wait(std::function<void()> task)
{
    // The last task runs on the calling thread, which would only wait otherwise.
    if (!state_->canceling.load())
        try {
            task();
        } catch (...) {
            std::lock_guard guard(state_->lock);
            if (!state_->failure)
                state_->failure = std::current_exception();
            state_->canceling.store(true);
        }
    return wait();
}

void task_group::cancel() { state_->canceling.store(true); }

bool task_group::is_canceling() const { return state_->canceling.load(); }

} // namespace Concurrency
