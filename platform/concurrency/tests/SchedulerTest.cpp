/*
 * Checks when a scheduler shuts down: after its creating thread has detached and no task is left
 * running. Each test creates a scheduler on a fresh thread, registers an event for the shutdown
 * before detaching, and reads the outcome from that event.
 */
#include "platform/concurrency/CurrentScheduler.h"
#include "platform/concurrency/event.h"
#include "platform/concurrency/task_group.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

using namespace Concurrency;

namespace {

// Runs `body` on a thread of its own, as the application's user-interface thread would.
template <class Body>
void OnOwnThread(Body body)
{
    std::thread(body).join();
}

} // namespace

TEST(Scheduler, ShutsDownOnceDetachedAndItsLastTaskHasEnded)
{
    OnOwnThread([] {
        event shutdown;
        CurrentScheduler::Create(SchedulerPolicy{});
        CurrentScheduler::RegisterShutdownEvent(shutdown);
        auto scheduler = CurrentScheduler::Get();

        // Holds the task inside the scheduler, so the detach below happens while work is certainly
        // unfinished.
        std::latch release(1);
        std::shared_ptr<Scheduler> seenByTask;
        auto group = std::make_unique<task_group>();
        group->run([&] {
            seenByTask = CurrentScheduler::Get();
            release.wait();
        });
        CurrentScheduler::Detach();
        EXPECT_EQ(shutdown.wait(50), COOPERATIVE_WAIT_TIMEOUT) << "shut down while a task was running";

        release.count_down();
        EXPECT_EQ(shutdown.wait(), 0u);
        // Reading seenByTask needs no lock here: the shutdown just waited for comes after the task
        // that wrote it has ended.
        EXPECT_EQ(seenByTask, scheduler) << "the task ran on another scheduler than its group's";
        EXPECT_EQ(scheduler->WorkerCount(), 0u);
        group.reset();
        EXPECT_THROW(scheduler->ScheduleTask([] {}), std::logic_error);
    });
}

TEST(Scheduler, WithNothingToDoItShutsDownAtTheDetach)
{
    OnOwnThread([] {
        event shutdown;
        CurrentScheduler::Create(SchedulerPolicy{});
        CurrentScheduler::RegisterShutdownEvent(shutdown);
        {
            // The inner scope destroys the group, which shares ownership of the scheduler, before
            // the detach.
            task_group group;
            group.run_and_wait([] {});
        }
        CurrentScheduler::Detach();
        EXPECT_EQ(shutdown.wait(), 0u);
        EXPECT_THROW(CurrentScheduler::Detach(), std::logic_error);
    });
}
