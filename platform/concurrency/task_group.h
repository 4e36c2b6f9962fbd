// A group of tasks that run on the current scheduler's workers, can be cancelled together
// (cooperatively: tasks look at is_canceling) and are waited for together. A task that throws
// cancels the group; wait rethrows the first such exception.
#pragma once

#include "platform/concurrency/Scheduler.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

namespace Concurrency {

enum task_group_status { not_complete, completed, canceled };

class task_group {
public:
    task_group();
    // Waits for the tasks that are still running; an exception of theirs is dropped here.
    ~task_group();

    task_group(const task_group&) = delete;
    task_group& operator=(const task_group&) = delete;

    // Starts `task` at once on a worker. A task started while the group is cancelled does not run.
    void run(std::function<void()> task);

    // Waits for every task to end; rethrows the first exception a task threw, else says whether
    // the group was cancelled. Either way the group is ready for new tasks afterwards.
    task_group_status wait();
    task_group_status run_and_wait(std::function<void()> task);

    void cancel();
    bool is_canceling() const;

private:
    // Shared with the running tasks, so a task never touches the group object itself.
    struct State {
        std::mutex lock;
        std::condition_variable ended; // signalled under lock when running drops to 0
        unsigned running = 0;          // guarded by lock
        std::exception_ptr failure;    // guarded by lock: the first exception thrown
        std::atomic<bool> canceling{false};
    };

    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<State> state_;
};

} // namespace Concurrency
