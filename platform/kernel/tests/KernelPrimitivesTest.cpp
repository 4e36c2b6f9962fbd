// Status table, semaphores with a limit, events, fast mutexes, threads, pool accounting, request
// completion, the FUSE request hand-off check, UTF-16 names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/kernel/FastMutex.h"
#include "platform/kernel/FuseRequestHandOff.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/KernelThread.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Semaphore.h"
#include "platform/kernel/UnicodeName.h"

namespace {

using namespace Kernel;

// Checks the building blocks that drivers rest on, each test with its own objects. Threaded tests
// do a fixed number of steps and compare exact totals, so a lost wake-up shows as a hang and a
// broken exclusion as a wrong count. Misuse that must abort runs under EXPECT_DEATH, in a child
// process, which leaves the parent's objects as they were. The pool's refusal hook and the
// page-list mapping switch are set through free functions and outlast the objects of a test, so
// the tests that set them also reset them.
TEST(KernelStatus, LinuxErrorsComeBackAsTheSameErrnoThroughTheStatusTable)
{
    for (int error : {ENOENT, EACCES, EEXIST, EBUSY, ENOMEM, EROFS, ENOSPC, EISDIR, ENAMETOOLONG, EMFILE, EINVAL, EFBIG,
                      ENOTEMPTY, EIO, ETIMEDOUT, EOPNOTSUPP})
        EXPECT_EQ(NtStatusToErrno(StatusFromErrno(error)), error) << "errno " << error;
}

// The top two bits are 00 for success, 01 for information, 10 for a warning and 11 for an error.
// STATUS_PENDING is therefore a success, and a warning is neither a success nor an error.
TEST(KernelStatus, ClassesFollowTheTopTwoBits)
{
    EXPECT_TRUE(NT_SUCCESS(STATUS_PENDING));
    EXPECT_TRUE(NT_WARNING(STATUS_BUFFER_OVERFLOW));
    EXPECT_FALSE(NT_SUCCESS(STATUS_BUFFER_OVERFLOW));
    EXPECT_FALSE(NT_ERROR(STATUS_BUFFER_OVERFLOW));
    EXPECT_TRUE(NT_ERROR(STATUS_ACCESS_DENIED));
    // A status missing from the table still maps by its class: an error becomes EIO, a success 0.
    EXPECT_EQ(NtStatusToErrno(0xC0FFEE00u), EIO);
    EXPECT_EQ(NtStatusToErrno(0x00000123u), 0);
}

TEST(KernelSemaphore, ReleaseBeyondTheLimitIsRefusedAndLeavesTheCount)
{
    Semaphore semaphore;
    semaphore.Initialize(0, 3);
    EXPECT_EQ(semaphore.Release(2), STATUS_SUCCESS);
    // 2 + 2 would pass the limit of 3, so the whole release is refused. The count stays 2 and is
    // not raised to 3.
    EXPECT_EQ(semaphore.Release(2), STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    EXPECT_EQ(semaphore.Count(), 2);
    EXPECT_EQ(semaphore.Release(1), STATUS_SUCCESS);
    EXPECT_EQ(semaphore.Release(1), STATUS_SEMAPHORE_LIMIT_EXCEEDED);
    // Returns at once, since the count is 3, and takes one.
    semaphore.Wait();
    EXPECT_EQ(semaphore.Count(), 2);
}

TEST(KernelSemaphore, EveryReleaseWakesExactlyOneWait)
{
    Semaphore semaphore;
    // Far above the 4000 releases, so none is refused however late the waiters run.
    semaphore.Initialize(0, 100000);
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 4; ++t)
        waiters.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                semaphore.Wait();
                taken.fetch_add(1);
            }
        });
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ(semaphore.Release(1), STATUS_SUCCESS);
    for (auto& w : waiters)
        w.join();
    // Four threads with 1000 waits each match the 4000 releases. The joins need each release to be
    // taken, and a final count of 0 shows that none was left over.
    EXPECT_EQ(taken.load(), 4000);
    EXPECT_EQ(semaphore.Count(), 0);
}

// Mutual exclusion under contention (a count kept without atomics comes out exact), a try that
// fails while the mutex is held, and waiters woken by the releases (the test ends).
TEST(KernelFastMutex, ExcludesUnderContentionAndATryFailsWhileHeld)
{
    // Memory that holds a FastMutex can be given back without running a destructor.
    static_assert(std::is_trivially_destructible_v<FastMutex>);
    FastMutex mutex;
    // Held before the threads start, so they run into a taken mutex whichever way they try to
    // enter.
    ASSERT_TRUE(mutex.TryAcquire());
    EXPECT_FALSE(mutex.TryAcquire());
    long count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Alternates the blocking and the trying entry, so both compete for the same
                // mutex.
                if (i % 2 == 0) {
                    mutex.Acquire();
                } else {
                    while (!mutex.TryAcquire())
                        std::this_thread::yield();
                }
                ++count;
                mutex.Release();
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let them wait on the held mutex
    mutex.Release();
    for (auto& thread : threads)
        thread.join();
    // 4 threads times 20000 rounds; two threads inside at once could lose an increment.
    EXPECT_EQ(count, 80000);
    EXPECT_TRUE(mutex.TryAcquire());
}

TEST(KernelEvent, SynchronizationEventReleasesOneWaiterAndClearsItself)
{
    Event sync(EventType::Synchronization, false);
    sync.Set();
    // The first wait uses up the signal, so the second one times out.
    EXPECT_TRUE(sync.WaitFor(0));
    EXPECT_FALSE(sync.WaitFor(10));

    Event notification(EventType::Notification, false);
    notification.Set();
    EXPECT_TRUE(notification.WaitFor(0));
    // A notification event stays set through any number of waits until Clear.
    EXPECT_TRUE(notification.WaitFor(0));
    notification.Clear();
    EXPECT_FALSE(notification.WaitFor(10));
}

TEST(KernelThread, ExitStatusAndWaitForTheEnd)
{
    // Lives on this test's stack while the thread writes to it, so the test must wait for the
    // thread before returning.
    std::atomic<bool> ran{false};
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(
                  &handle,
                  [](void* context) -> NTSTATUS {
                      static_cast<std::atomic<bool>*>(context)->store(true);
                      return STATUS_DEVICE_NOT_READY;
                  },
                  &ran),
              STATUS_SUCCESS);
    KernelThread* thread = nullptr;
    // The reference keeps the thread object alive after the handle is closed, so it can still be
    // waited on and asked for its exit status.
    ASSERT_EQ(ObReferenceThreadByHandle(handle, &thread), STATUS_SUCCESS);
    ZwClose(handle);
    KeWaitForThread(thread);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(thread->ExitStatus(), STATUS_DEVICE_NOT_READY);
    ObDereferenceObject(thread);
}

TEST(KernelPool, LiveCountsPerTagAndRefusalHook)
{
    constexpr std::uint32_t tagA = PoolTag("TstA");
    constexpr std::uint32_t tagB = PoolTag("TstB");
    // The first character lands in the lowest byte: 'Q' is 0x51, 'u' 0x75, 'i' 0x69 and 'l' 0x6C.
    static_assert(PoolTag("Quil") == 0x6C697551);
    void* a1 = ExAllocatePoolWithTag(PoolType::Paged, 100, tagA);
    void* a2 = ExAllocatePoolWithTag(PoolType::NonPaged, 8192, tagA);
    void* b = ExAllocatePoolWithTag(PoolType::Paged, 1, tagB);
    ASSERT_TRUE(a1 && a2 && b);
    // A block of a page or more starts on a page boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a2) % 4096, 0u);
    EXPECT_EQ(PoolLiveCount(tagA), 2u);
    // 100 + 8192: the sizes asked for, without rounding or bookkeeping.
    EXPECT_EQ(PoolLiveBytes(tagA), 8292u);
    EXPECT_EQ(PoolLiveCount(tagB), 1u);

    // Refuses tagB above 10 bytes, so 11 fails and 10 passes. The lambda captures nothing; state
    // would go through the pointer argument, null here.
    SetPoolFailurePredicate([](std::size_t size, std::uint32_t tag, void*) { return tag == tagB && size > 10; },
                            nullptr);
    EXPECT_EQ(ExAllocatePoolWithTag(PoolType::Paged, 11, tagB), nullptr);
    void* small = ExAllocatePoolWithTag(PoolType::Paged, 10, tagB);
    EXPECT_NE(small, nullptr);
    // Removed before the test ends, or later allocations in this process would still be judged by
    // it.
    SetPoolFailurePredicate(nullptr, nullptr);

    ExFreePoolWithTag(a1, tagA);
    ExFreePoolWithTag(a2, tagA);
    ExFreePoolWithTag(b, tagB);
    ExFreePoolWithTag(small, tagB);
    EXPECT_EQ(PoolLiveCount(tagA), 0u);
    EXPECT_EQ(PoolLiveCount(tagB), 0u);
}

TEST(KernelPoolDeathTest, FreeWithAnotherTagAborts)
{
    void* block = ExAllocatePoolWithTag(PoolType::Paged, 16, PoolTag("TstC"));
    // The child process does the wrong free and dies; the block is still live in the parent and is
    // freed with its own tag below.
    EXPECT_DEATH(ExFreePoolWithTag(block, PoolTag("TstD")), "wrong tag");
    ExFreePoolWithTag(block, PoolTag("TstC"));
}

TEST(KernelIrpDeathTest, SecondCompletionOfARequestAborts)
{
    Irp irp;
    IoCompleteRequest(&irp, IO_NO_INCREMENT);
    EXPECT_TRUE(irp.Completed.load());
    EXPECT_DEATH(IoCompleteRequest(&irp, IO_NO_INCREMENT), "completed twice");
}

// A request's hand-off as its handler left it: entered by a handler or not, then its outcomes.
struct HandOffCase {
    const char* what;
    // False when libfuse answered without calling a handler; such a request may end with no
    // outcome.
    bool entered;
    std::vector<FuseRequestHandOff::Outcome> outcomes;
    const char* death; // what the abort says, or null when the hand-off is sound
};

// Follows one request in the order the check expects: Begin, Enter if a handler ran, its outcomes,
// End. When a handler leaves no outcome, End is the call that can notice.
void RunHandOff(const HandOffCase& c)
{
    FuseRequestHandOff handOff;
    handOff.Begin();
    if (c.entered)
        handOff.Enter();
    for (const FuseRequestHandOff::Outcome outcome : c.outcomes)
        handOff.Note(outcome);
    handOff.End();
}

using Outcome = FuseRequestHandOff::Outcome;
// Shared by the two tests below, which split it by death: sound rows run in this process, the
// others in a child.
const HandOffCase HAND_OFF_CASES[] = {
    {"answered at once", true, {Outcome::Answered}, nullptr},
    {"buffer taken", true, {Outcome::Taken}, nullptr},
    {"deferred without a buffer", true, {Outcome::Deferred}, nullptr},
    {"answered by libfuse, no handler", false, {}, nullptr},
    {"handler did nothing", true, {}, "neither answered, taken nor deferred"},
    {"answered twice", true, {Outcome::Answered, Outcome::Answered}, "answered, then answered"},
    {"buffer taken twice", true, {Outcome::Taken, Outcome::Taken}, "taken, then taken"},
    {"taken and answered at once", true, {Outcome::Taken, Outcome::Answered}, "taken, then answered"},
    {"deferred and answered at once", true, {Outcome::Deferred, Outcome::Answered}, "deferred, then answered"},
};

TEST(KernelFuseHandOff, ASoundHandOffPasses)
{
    for (const HandOffCase& c : HAND_OFF_CASES) {
        SCOPED_TRACE(c.what);
        if (!c.death)
            RunHandOff(c);
    }
}

TEST(KernelFuseHandOffDeathTest, ABrokenHandOffAbortsSayingHow)
{
    for (const HandOffCase& c : HAND_OFF_CASES) {
        SCOPED_TRACE(c.what);
        if (c.death) {
            // Matches when the text occurs anywhere in the child's error output, so a row needs
            // just the telling part of the message.
            EXPECT_DEATH(RunHandOff(c), c.death);
        }
    }
}

TEST(KernelIrp, PageListMappingCanBeRefused)
{
    char data[8];
    Mdl mdl{data, sizeof data, nullptr};
    SetMdlMappingFailure(true);
    // A refused mapping comes back as null, which callers have to check for. Once allowed again,
    // the result is the buffer's own address, not a copy.
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(&mdl, MmPagePriority::Normal), nullptr);
    SetMdlMappingFailure(false);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(&mdl, MmPagePriority::Normal), data);
}

TEST(KernelNames, Utf16ConversionKeepsSurrogatePairsAndRefusesBrokenText)
{
    struct Case {
        std::u16string text;
        bool valid;
        std::string utf8;
    };
    // U+1F600 is a surrogate pair in UTF-16 and four bytes in UTF-8. Refused are a high surrogate
    // with nothing after it, a low one with none before it, and an embedded NUL, whose row gives
    // the length 3 because the literal alone would end at the NUL.
    const Case cases[] = {
        {u"\\??\\/tmp/a.img", true, "\\??\\/tmp/a.img"},
        {u"caf\u00e9", true, "caf\xc3\xa9"},
        {u"\U0001F600", true, "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD800)), false, ""},
        {std::u16string(1, char16_t(0xDC00)) + u"x", false, ""},
        {std::u16string(u"a\0b", 3), false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(Utf16ToUtf8(c.text, out), c.valid);
        if (c.valid) {
            EXPECT_EQ(out, c.utf8);
            // Converting back must give the same text, so valid names survive the round trip
            // unchanged.
            std::u16string back;
            EXPECT_TRUE(Utf8ToUtf16(out, back));
            EXPECT_EQ(back, c.text);
        }
    }
    // Names compare without regard to case, as object names do in Windows.
    EXPECT_TRUE(NamesEqual(u"\\Device\\QXVirtualDisks", u"\\DEVICE\\qxvirtualdisks"));
    EXPECT_FALSE(NamesEqual(u"DiskA", u"DiskB"));
}

} // namespace
