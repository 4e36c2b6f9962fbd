// The state of one virtual disk, kept in its device's zero-filled extension, and the operations
// of its I/O path. Between start and close-down the file, the cipher and the data offset are used
// only by whoever holds the serving lock (the worker, or a caller reading while the disk is idle),
// the bounce buffer only by the worker; the callers' threads touch the active flag, the open count
// and the queue (under the queue lock).
//
// Lock order: the serving lock, then the queue lock, never the other way round. A caller that
// holds neither may only try the serving lock, then look at the queue under the queue lock; the
// worker takes the serving lock before it takes a request off the queue and keeps it until the
// request is served; its close-down takes the serving lock and keeps it for good, so nothing is
// served after it. The table lock (g_tableMutex, held by every control request) comes before
// both: a mount and a dismount hold it while they wait for the worker, and neither disk lock is
// ever held while it is taken. The queue lock is a spin lock, held only to look at or change the
// queue and the closed flag, never across I/O or a completion. A served request is completed
// after the serving lock is released; only the close-down completes requests (the ones still
// queued, refused) while it holds the serving lock, having let go of the queue lock first.
// Each field below says what guards it; "set at start" means set by the worker's start (or by
// the mount before it) before the mount returns, read-only after.
#pragma once
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "ControlProtocol.h"
#include "crypto/SectorCipher.h"
#include "platform/kernel/Device.h"
#include "platform/kernel/FastMutex.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/KernelFile.h"
#include "platform/kernel/KernelThread.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/Semaphore.h"
#include "platform/kernel/SpinLock.h"

namespace Quillon {

inline constexpr std::uint32_t SECTOR_SIZE = 512;
inline constexpr std::uint32_t BOUNCE_BUFFER_SIZE = 65536;
inline constexpr std::int32_t WAKEUP_LIMIT = 10000;

struct DiskExtension {
    std::atomic<std::uint32_t> active;           // atomic: set at start, cleared by the stop
    Kernel::DeviceObject* device;                // set at start
    Kernel::FileBasicInformation savedFileTimes; // the worker's: read at start, put back at close-down
    // Followed by the path; the open count is kept in openCount below. Guarded by g_tableMutex:
    // the worker makes it at start and frees it at close-down while the mount or the stop that
    // holds the table lock waits for it.
    DiskRecord* record;
    std::uint32_t removable;         // set at start
    std::uint32_t readOnly;          // set at start
    std::uint32_t preserveTimestamp; // set at start
    std::uint32_t isDevice;          // set at start
    std::uint32_t slot;              // set at start
    std::uint32_t ownerUid;          // set by the mount before the disk is in the table: who mounted it
    std::uint32_t ownerGid;          // set with ownerUid: that caller's group
    Kernel::HANDLE fileHandle;       // serving lock (set at start, before the disk is active)
    Kernel::FileObject* fileObject;  // serving lock
    std::uint64_t dataOffset;        // serving lock
    Tessel::SectorCipher* cipher;    // serving lock; destroyed by the stop after the worker ended
    Kernel::KernelThread* worker;    // g_tableMutex: set by the mount, cleared by the stop
    Kernel::Semaphore wakeups;       // synchronised itself: released by the callers, waited on by the worker
    Kernel::ListEntry queue;         // queue lock
    Kernel::SpinLock queueLock;
    std::atomic<std::uint32_t> stopRequested; // atomic: set by the stop, read by the worker
    // Held while a request is taken from the queue and served, so that requests are served one at
    // a time in arrival order. A read that finds the disk idle (the lock free, the queue empty) is
    // served at once in its caller's thread, sparing two thread switches; the worker holds it from
    // its close-down on, so that nothing is served after that.
    Kernel::FastMutex serving;

    // Beside the record: what the callers' threads and the dismount read without the worker.
    std::atomic<std::uint32_t> openCount; // atomic: opens minus closes
    std::uint16_t driveLetter;            // set at start
    std::uint64_t imageSize;              // set at start
    bool queueClosed;                     // queue lock: set by close-down, after which requests are refused
    bool hasDriveLetter;                  // g_tableMutex: the mount created the letter, so the dismount releases it
    std::uint64_t mountSequence;          // g_tableMutex: order of mounting; dismount-all goes from the latest back
    // The worker's final flush of the image, for the dismount's answer: written by the close-down,
    // read by the stop once the worker has ended.
    NTSTATUS closeStatus;

    // Idle dismount. atomic: when the disk was last used (a read, write or flush reached it, or
    // its idle time was set), in IdleClock() nanoseconds.
    std::atomic<std::int64_t> lastUse;
    std::uint32_t idleSeconds;  // g_tableMutex: tried after this long unused; 0 never
    std::int64_t idleRefusedAt; // g_tableMutex: when a try last found it in use, 0 since its last use
    bool idleRefusalLogged;     // g_tableMutex: that refusal was logged (once until the disk is used again)
};
static_assert(std::is_trivially_destructible_v<DiskExtension>);

inline DiskExtension* DiskExt(Kernel::DeviceObject* device)
{
    return static_cast<DiskExtension*>(device->DeviceExtension);
}

// The clock of the idle times: monotonic nanoseconds, never 0 after boot.
std::int64_t IdleClock();

// A write that may start and end inside sectors: the worker patches the sectors it covers.
inline bool IsPartialSectorWrite(const Kernel::Irp* irp)
{
    return irp->MajorFunction == Kernel::IRP_MJ_WRITE && irp->MinorFunction == Kernel::IRP_MN_PARTIAL_SECTORS;
}

// Start and stop (mount and dismount).
// descriptor: the image as the caller opened it (not consumed), or -1 to open the request's path.
NTSTATUS StartDisk(DiskExtension* extension, const std::uint8_t* request, std::uint32_t requestLength,
                   Kernel::DeviceObject* device, int descriptor);
// Stopping answers the worker's final flush of the image: a failure means its last writes may be lost.
NTSTATUS StopDisk(DiskExtension* extension);

// Handlers of a disk device, in the callers' threads.
NTSTATUS DiskCreateClose(Kernel::DeviceObject* device, Kernel::Irp* irp);
NTSTATUS DiskQueueRequest(Kernel::DeviceObject* device, Kernel::Irp* irp);

// The worker's answers to device-control requests (the platform's disk questions).
NTSTATUS ServeDiskDeviceControl(DiskExtension* extension, Kernel::Irp* irp);

// The worker thread.
NTSTATUS DiskWorker(void* startBlock);
// A read or write of the image, by the holder of the serving lock; bounce: the worker's buffer
// (a read needs none).
NTSTATUS ServeReadWrite(DiskExtension* extension, Kernel::Irp* irp, std::uint8_t* bounce);

// Completes a request the disk has served with its status.
inline void CompleteServed(Kernel::Irp* irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    Kernel::IoCompleteRequest(irp, NT_SUCCESS(status) ? Kernel::IO_DISK_INCREMENT : Kernel::IO_NO_INCREMENT);
}

} // namespace Quillon
