/*
 * Checks how a task group starts, cancels and waits for its tasks, and that wait leaves it ready
 * for use again. Latches fix the order between the test and its tasks, so that a cancel or an
 * exception arrives while the task concerned is known to be running.
 */
#include "platform/concurrency/task_group.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <thread>

using namespace Concurrency;

TEST(TaskGroup, EveryTaskStartsAtOnceEvenWhenTheyWaitForEachOther)
{
    // Each task waits until all have started: a bounded pool of workers would hang here.
    constexpr int TASKS = 24;
    std::latch allStarted(TASKS);
    task_group group;
    for (int i = 0; i < TASKS; ++i)
        group.run([&] { allStarted.arrive_and_wait(); });
    EXPECT_EQ(group.wait(), completed);
}

TEST(TaskGroup, CancelIsSeenByRunningTasksAndTheGroupCanBeUsedAgain)
{
    task_group group;
    std::latch running(1);
    group.run([&] {
        running.count_down();
        while (!group.is_canceling())
            std::this_thread::yield();
    });
    // Without this wait the cancel could come before the task has begun, and the loop on
    // is_canceling would not be what ends it.
    running.wait();
    group.cancel();
    EXPECT_EQ(group.wait(), canceled);

    EXPECT_FALSE(group.is_canceling());
    bool ran = false;
    EXPECT_EQ(group.run_and_wait([&] { ran = true; }), completed);
    EXPECT_TRUE(ran);
}

TEST(TaskGroup, AThrowingTaskCancelsItsSiblingsAndWaitRethrowsIt)
{
    task_group group;
    std::latch siblingRunning(1);
    group.run([&] {
        siblingRunning.count_down();
        while (!group.is_canceling())
            std::this_thread::yield();
    });
    // The sibling is now past its latch and loops until the group is cancelled, so wait can end
    // only if the throw below cancels the group.
    siblingRunning.wait();
    group.run([] { throw std::runtime_error("the file exists"); });
    try {
        group.wait();
        FAIL() << "wait did not rethrow";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the file exists");
    }
    EXPECT_EQ(group.wait(), completed) << "the exception was rethrown twice";
}

TEST(TaskGroup, TheDestructorWaitsForRunningTasksAndSwallowsTheirExceptions)
{
    // Declared outside the group's scope, because the task still writes to it while the group's
    // destructor waits.
    std::atomic<bool> finished{false};
    {
        task_group group;
        group.run([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            finished = true;
            throw std::runtime_error("late");
        });
    }
    EXPECT_TRUE(finished);
}

TEST(TaskGroup, ATaskStartedWhileTheGroupIsCancelledDoesNotRun)
{
    task_group group;
    group.cancel();
    bool ran = false;
    group.run([&] { ran = true; });
    EXPECT_EQ(group.wait(), canceled);
    EXPECT_FALSE(ran);
}
