// The state of one virtual disk, kept in its device's zero-filled extension, and the operations
// of its I/O path. Only the worker touches the file, the cipher, the bounce buffer and the data
// offset between start and close-down; the callers' threads touch the active flag, the open count
// and the queue (under the queue lock).
#pragma once
#include <atomic>
#include <cstdint>
#include <type_traits>

#include "ControlProtocol.h"
#include "crypto/SectorCipher.h"
#include "platform/kernel/Device.h"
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
    std::atomic<std::uint32_t> active;
    Kernel::DeviceObject* device;
    Kernel::FileBasicInformation savedFileTimes;
    DiskRecord* record; // followed by the path; the open count is kept in openCount below
    std::uint32_t removable;
    std::uint32_t readOnly;
    std::uint32_t preserveTimestamp;
    std::uint32_t isDevice;
    std::uint32_t slot;
    Kernel::HANDLE fileHandle;
    Kernel::FileObject* fileObject;
    std::uint64_t dataOffset;
    Tessel::SectorCipher* cipher;
    Kernel::KernelThread* worker;
    Kernel::Semaphore wakeups;
    Kernel::ListEntry queue;
    Kernel::SpinLock queueLock;
    std::atomic<std::uint32_t> stopRequested;

    // Beside the record: what the callers' threads and the dismount read without the worker.
    std::atomic<std::uint32_t> openCount; // opens minus closes, changed atomically
    std::uint16_t driveLetter;
    std::uint64_t imageSize;
    bool queueClosed; // set by close-down under the queue lock: later requests are refused
    bool hasDriveLetter; // the mount created the letter, so the dismount releases it
};
static_assert(std::is_trivially_destructible_v<DiskExtension>);

inline DiskExtension* DiskExt(Kernel::DeviceObject* device)
{
    return static_cast<DiskExtension*>(device->DeviceExtension);
}

// A write that may start and end inside sectors: the worker patches the sectors it covers.
inline bool IsPartialSectorWrite(const Kernel::Irp* irp)
{
    return irp->MajorFunction == Kernel::IRP_MJ_WRITE && irp->MinorFunction == Kernel::IRP_MN_PARTIAL_SECTORS;
}

// Start and stop (mount and dismount).
NTSTATUS StartDisk(DiskExtension* extension, const std::uint8_t* request, std::uint32_t requestLength,
                   Kernel::DeviceObject* device);
NTSTATUS StopDisk(DiskExtension* extension);

// Handlers of a disk device, in the callers' threads.
NTSTATUS DiskCreateClose(Kernel::DeviceObject* device, Kernel::Irp* irp);
NTSTATUS DiskQueueRequest(Kernel::DeviceObject* device, Kernel::Irp* irp);

// The worker's answers to device-control requests (the platform's disk questions).
NTSTATUS ServeDiskDeviceControl(DiskExtension* extension, Kernel::Irp* irp);

// The worker thread.
NTSTATUS DiskWorker(void* startBlock);

} // namespace Quillon
