// A disk's start and stop, and its handlers in the callers' threads: create and close, and the
// queueing of reads, writes, flushes and device-control requests for the worker.
#include <time.h>

#include "base/SecureZero.h"
#include "driver/DiskExtension.h"
#include "driver/DiskStartBlock.h"
#include "driver/Driver.h"

namespace Quillon {

namespace {

NTSTATUS Complete(Kernel::Irp* irp, NTSTATUS status, std::uint64_t information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    Kernel::IoCompleteRequest(irp, Kernel::IO_NO_INCREMENT);
    return status;
}

} // namespace

std::int64_t IdleClock()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

NTSTATUS StartDisk(DiskExtension* extension, const std::uint8_t* request, std::uint32_t requestLength,
                   Kernel::DeviceObject* device, int descriptor)
{
    DiskStartBlock block{request, requestLength, device, descriptor, STATUS_UNSUCCESSFUL, {}};
    block.event.Initialize(Kernel::EventType::Notification, false);

    Kernel::HANDLE thread = nullptr;
    NTSTATUS status = Kernel::PsCreateSystemThread(&thread, &DiskWorker, &block);
    if (!NT_SUCCESS(status))
        return status;
    Kernel::ObReferenceThreadByHandle(thread, &extension->worker);
    block.event.Wait();
    status = block.status;
    if (!NT_SUCCESS(status)) {
        // A failed mount leaves nothing behind, its thread included.
        Kernel::KeWaitForThread(extension->worker);
        Kernel::ObDereferenceObject(extension->worker);
        extension->worker = nullptr;
    }
    Kernel::ZwClose(thread);
    return status;
}

NTSTATUS StopDisk(DiskExtension* extension)
{
    if (!extension->active.load())
        return STATUS_SUCCESS;
    extension->active.store(0);
    extension->stopRequested.store(1);
    extension->wakeups.Release(1); // at the limit the worker still owes a wake-up: it sees the stop
    Kernel::KeWaitForThread(extension->worker);
    Kernel::ObDereferenceObject(extension->worker);
    extension->worker = nullptr;
    extension->cipher->~SectorCipher(); // wipes the keys
    Kernel::ExFreePoolWithTag(extension->cipher, QUIL_TAG);
    extension->cipher = nullptr;
    return extension->closeStatus; // set by the worker's close-down
}

NTSTATUS DiskCreateClose(Kernel::DeviceObject* device, Kernel::Irp* irp)
{
    DiskExtension* extension = DiskExt(device);
    if (!extension->active.load())
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    if (irp->MajorFunction == Kernel::IRP_MJ_CREATE) {
        extension->openCount.fetch_add(1);
        return Complete(irp, STATUS_SUCCESS, 1);
    }
    std::uint32_t count = extension->openCount.load();
    do {
        if (count == 0)
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 1);
    } while (!extension->openCount.compare_exchange_weak(count, count - 1));
    return Complete(irp, STATUS_SUCCESS, 1);
}

NTSTATUS DiskQueueRequest(Kernel::DeviceObject* device, Kernel::Irp* irp)
{
    DiskExtension* extension = DiskExt(device);
    if (!extension->active.load())
        return Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
    const bool transfer = irp->MajorFunction == Kernel::IRP_MJ_READ || irp->MajorFunction == Kernel::IRP_MJ_WRITE;
    if (transfer || irp->MajorFunction == Kernel::IRP_MJ_FLUSH_BUFFERS)
        extension->lastUse.store(IdleClock(), std::memory_order_relaxed); // in use: not idle
    if (transfer && !IsPartialSectorWrite(irp) &&
        (irp->Length % SECTOR_SIZE != 0 || irp->ByteOffset % SECTOR_SIZE != 0))
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);

    // A read that finds the disk idle (nothing queued, nothing in service) is served at once in this
    // thread, sparing the switches to the worker and back.
    if (irp->MajorFunction == Kernel::IRP_MJ_READ && extension->serving.TryAcquire()) {
        bool idle;
        {
            Kernel::SpinLockGuard guard(extension->queueLock);
            idle = !extension->queueClosed && Kernel::IsListEmpty(&extension->queue);
        }
        if (idle) {
            irp->IoStatus.Information = 0;
            const NTSTATUS status = ServeReadWrite(extension, irp, nullptr);
            extension->serving.Release();
            CompleteServed(irp, status);
            return status;
        }
        extension->serving.Release();
    }

    bool queued = false;
    {
        Kernel::SpinLockGuard guard(extension->queueLock);
        // The worker may have closed down between the active check and here.
        if (!extension->queueClosed) {
            Kernel::IoMarkIrpPending(irp);
            Kernel::InsertTailList(&extension->queue, &irp->QueueEntry);
            queued = true;
        }
    }
    if (!queued)
        return Complete(irp, STATUS_INVALID_DEVICE_STATE, 0);
    // At the limit of outstanding wake-ups the release is refused; the request is queued all the
    // same and one of the wake-ups already counted drains it.
    extension->wakeups.Release(1);
    return STATUS_PENDING;
}

} // namespace Quillon
