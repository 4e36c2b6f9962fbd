/*
 * Dismounts disks that have gone unused for their idle time, from one background thread. The
 * thread sleeps until the earliest due time or a wake, then takes g_tableMutex, tries the due
 * disks and works out when to look next. What it knows of a disk (idle time, last use, last
 * refusal) sits in the disk's extension, which the table functions at the end set and list.
 * Starting and stopping are a pair, and the wake flags have a mutex of their own so that a wake
 * can be sent with the table locked.
 */
#include "driver/IdleDismount.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "driver/DiskExtension.h"
#include "driver/Driver.h"

namespace Quillon {

namespace {

constexpr std::int64_t NANOSECONDS = 1000000000;
// Longest sleep of the thread: it wakes this often with no disk due (a setting wakes it earlier).
constexpr std::int64_t LONGEST_SLEEP = 60 * NANOSECONDS;
constexpr std::uint32_t LONGEST_RETRY_SECONDS = 30;

std::mutex g_wakeMutex; // taken after g_tableMutex, never before it
std::condition_variable g_wake;
// Stays set until the thread consumes it, so a wake sent while disks are being tried is not lost.
bool g_woken = false;    // g_wakeMutex
bool g_stopping = false; // g_wakeMutex
std::thread g_thread;

} // namespace

std::uint32_t g_defaultIdleSeconds = 0;

namespace {

// When the disk is due for a try, in IdleClock() time; 0 when it never is.
std::int64_t DueAt(const DiskExtension& extension)
{
    if (!extension.idleSeconds)
        return 0;
    // Worked example: with an idle time of 600 s, last use at 0 s and a refusal at 600 s, the
    // retry gap is 30 s and the disk is due at max(600, 630) = 630 s. Without a refusal it is due
    // at 600 s.
    const std::int64_t idleEnd =
        extension.lastUse.load(std::memory_order_relaxed) + std::int64_t(extension.idleSeconds) * NANOSECONDS;
    if (extension.idleRefusedAt == 0)
        return idleEnd;
    return std::max(idleEnd,
                    extension.idleRefusedAt + std::int64_t(IdleRetrySeconds(extension.idleSeconds)) * NANOSECONDS);
}

// Tries every disk that is due (the caller holds g_tableMutex); the next time one will be.
std::int64_t TryIdleDisks(DiskTable* table)
{
    const std::int64_t now = IdleClock();
    std::int64_t next = now + LONGEST_SLEEP;
    // A disk used since its refusal counts its idle time afresh, and a new refusal is logged again.
    for (std::uint32_t slot = 0; table->initialized && slot < table->capacity; ++slot) {
        DiskExtension* extension = table->slots[slot] ? DiskExt(table->slots[slot]) : nullptr;
        // Has to run before the tries: DueAt would otherwise still apply the retry delay of a
        // refusal that a later use has outdated.
        if (extension && extension->idleRefusedAt &&
            extension->lastUse.load(std::memory_order_relaxed) > extension->idleRefusedAt) {
            extension->idleRefusedAt = 0;
            extension->idleRefusalLogged = false;
        }
    }
    // Indexed by slot and filled when a disk is chosen, because its last use can no longer be read
    // once the dismount has succeeded.
    std::int64_t unusedFor[QX_DISK_TABLE_CAPACITY] = {};
    DiskTableDismountEach(
        table, false,
        [&](const DiskExtension& extension) {
            const std::int64_t due = DueAt(extension);
            // The slot check keeps the write to unusedFor below inside the array.
            if (due == 0 || due > now || extension.slot >= QX_DISK_TABLE_CAPACITY)
                return false;
            unusedFor[extension.slot] = now - extension.lastUse.load(std::memory_order_relaxed);
            return true;
        },
        [&](std::uint32_t diskId, char letter, NTSTATUS status) {
            Kernel::DeviceObject* device = DiskTableFind(table, diskId);
            // The table, not the status, tells whether the disk went: a failed final flush gives
            // an error for a disk that is gone all the same.
            if (!device) {
                // Gone; a failed final flush was logged by the dismount itself.
                if (NT_SUCCESS(status))
                    Kernel::DbgPrint("\nQuillon: disk %u (%c:) was dismounted: unused for %lld ms", diskId, letter,
                                     static_cast<long long>(unusedFor[diskId] / 1000000));
                return;
            }
            DiskExtension* extension = DiskExt(device);
            // Read afresh rather than taken from `now`, since the tries before this one may have
            // taken a while and the retry delay counts from the refusal.
            extension->idleRefusedAt = IdleClock();
            if (!extension->idleRefusalLogged) {
                Kernel::DbgPrint("\nQuillon: disk %u (%c:) reached its idle time but is in use (status 0x%08X): "
                                 "it stays mounted and is tried again every %u s",
                                 diskId, letter, status, IdleRetrySeconds(extension->idleSeconds));
                extension->idleRefusalLogged = true;
            }
        });
    // A second pass after the tries, so that disks just refused count with their retry time. A
    // disk that fell due meanwhile gives a time in the past, which the thread turns into a wait of
    // zero.
    for (std::uint32_t slot = 0; table->initialized && slot < table->capacity; ++slot)
        if (table->slots[slot])
            if (const std::int64_t due = DueAt(*DiskExt(table->slots[slot])); due != 0)
                next = std::min(next, due);
    return next;
}

void IdleThread()
{
    // Starting at the present makes the first look happen at once.
    std::int64_t next = IdleClock();
    for (;;) {
        {
            std::unique_lock lock(g_wakeMutex);
            const std::int64_t wait = std::max<std::int64_t>(next - IdleClock(), 0);
            // The predicate ignores spurious wakeups and returns at once when a flag was set
            // before the wait began.
            g_wake.wait_for(lock, std::chrono::nanoseconds(wait), [] { return g_woken || g_stopping; });
            if (g_stopping)
                return;
            g_woken = false;
        }
        // g_wakeMutex has been released by now. Holding it here could deadlock with a caller of
        // WakeIdleDismount that already has the table locked.
        std::lock_guard table(g_tableMutex);
        next = TryIdleDisks(&g_driver.table);
    }
}

} // namespace

std::uint32_t IdleRetrySeconds(std::uint32_t idleSeconds)
{
    // An idle time of 5 s is retried every 5 s and one of 600 s every 30 s; 0 gives 1, so the
    // delay is never zero.
    return std::clamp<std::uint32_t>(idleSeconds, 1, LONGEST_RETRY_SECONDS);
}

void StartIdleDismount()
{
    {
        std::lock_guard lock(g_wakeMutex);
        g_stopping = false;
    }
    g_thread = std::thread(&IdleThread);
}

void StopIdleDismount()
{
    {
        std::lock_guard lock(g_wakeMutex);
        g_stopping = true;
    }
    g_wake.notify_all();
    // Waits for a running pass to finish. The caller must not hold g_tableMutex, which the thread
    // may be waiting for.
    if (g_thread.joinable())
        g_thread.join();
}

void WakeIdleDismount()
{
    {
        std::lock_guard lock(g_wakeMutex);
        g_woken = true;
    }
    g_wake.notify_all();
}

NTSTATUS DiskTableSetAutoDismount(DiskTable* table, std::uint32_t diskId, std::uint32_t idleSeconds)
{
    Kernel::DeviceObject* device = DiskTableFind(table, diskId);
    if (!device)
        return STATUS_UNSUCCESSFUL;
    DiskExtension* extension = DiskExt(device);
    extension->idleSeconds = idleSeconds;
    extension->lastUse.store(IdleClock());
    // Forgetting the refusal drops its retry delay and lets the next one be logged.
    extension->idleRefusedAt = 0;
    extension->idleRefusalLogged = false;
    // The thread may be asleep until a time worked out from the old setting, which a shorter one
    // would come before.
    WakeIdleDismount();
    return STATUS_SUCCESS;
}

NTSTATUS DiskTableListAutoDismount(DiskTable* table, void* output, std::uint32_t outputLength,
                                   std::uint64_t* information)
{
    // One record per mounted disk: the loop below checks no bounds itself and relies on `mounted`
    // matching the number of filled slots.
    const std::uint64_t needed = std::uint64_t(table->mounted) * sizeof(AutoDismountRecord);
    if (outputLength < needed)
        return AnswerListingTooSmall(output, outputLength, needed, information);
    const std::int64_t now = IdleClock();
    auto* out = static_cast<std::uint8_t*>(output);
    for (std::uint32_t slot = 0; slot < table->capacity; ++slot) {
        if (!table->slots[slot])
            continue;
        const DiskExtension* extension = DiskExt(table->slots[slot]);
        AutoDismountRecord record{extension->slot, extension->idleSeconds, 0, 0};
        // With 1.2 s left this gives 2, and with 1 ns left 1, so 0 is reported only for a disk
        // that is due already or has no idle time.
        if (const std::int64_t due = DueAt(*extension); due > now)
            record.secondsLeft = std::uint32_t((due - now + NANOSECONDS - 1) / NANOSECONDS); // rounded up
        if (extension->idleRefusedAt)
            record.flags |= QX_AUTO_DISMOUNT_IN_USE;
        std::memcpy(out, &record, sizeof record);
        out += sizeof record;
    }
    *information = needed;
    return STATUS_SUCCESS;
}

} // namespace Quillon
