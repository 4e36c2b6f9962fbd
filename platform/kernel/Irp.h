// Requests (I/O request packets): kind, offset, length, the caller's buffer as a page list, the
// system buffer of a buffered device control, status, byte count and pending mark. A request is
// completed exactly once, from any thread; completion runs the sender's completion routine.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/kernel/Event.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/Status.h"

namespace Kernel {

class DeviceObject;
class FileObject;

// Request kinds (major function codes).
inline constexpr std::uint8_t IRP_MJ_CREATE = 0x00;
inline constexpr std::uint8_t IRP_MJ_CLOSE = 0x02;
inline constexpr std::uint8_t IRP_MJ_READ = 0x03;
inline constexpr std::uint8_t IRP_MJ_WRITE = 0x04;
inline constexpr std::uint8_t IRP_MJ_FLUSH_BUFFERS = 0x09;
inline constexpr std::uint8_t IRP_MJ_FILE_SYSTEM_CONTROL = 0x0D;
inline constexpr std::uint8_t IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr std::uint8_t IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr std::uint8_t IRP_MJ_MAXIMUM_FUNCTION = 0x1B;
inline constexpr std::uint8_t IRP_MN_USER_FS_REQUEST = 0x00;
// A write whose offset and length need not be whole sectors (the FUSE host's unaligned writes): a
// disk merges it into the sectors it covers as one request, ordered with its other requests.
inline constexpr std::uint8_t IRP_MN_PARTIAL_SECTORS = 0x40;

// Priority boosts a completion may carry; accepted and kept in the request.
inline constexpr std::int8_t IO_NO_INCREMENT = 0;
inline constexpr std::int8_t IO_DISK_INCREMENT = 1;

struct IoStatusBlock {
    NTSTATUS Status;
    std::uint64_t Information; // byte count
};

// A page list over a caller's buffer; mapping gives the address the handler may use.
struct Mdl {
    void* StartVa;
    std::uint32_t ByteCount;
    void* MappedSystemVa;
};

enum class MmPagePriority { Low, Normal, High };

// Null when the pages cannot be mapped (see SetMdlMappingFailure).
void* MmGetSystemAddressForMdlSafe(Mdl* mdl, MmPagePriority priority);
// Test hook: while set, mapping a page list that is not mapped yet fails.
void SetMdlMappingFailure(bool fail);

struct Irp;
using IoCompletionRoutine = void (*)(Irp* irp, void* context);

// Threads: a request belongs to one thread at a time, its sender until IoCallDriver, then the
// driver that has it (its queue lock guards QueueEntry while it is queued), then, from
// IoCompleteRequest on, the completion routine. Completed alone is shared (atomic).
struct Irp {
    std::uint8_t MajorFunction = 0;
    std::uint8_t MinorFunction = 0;
    FileObject* File = nullptr;

    // Read and write.
    std::uint64_t ByteOffset = 0;
    std::uint32_t Length = 0;
    Mdl* MdlAddress = nullptr;

    // Device and file-system control.
    std::uint32_t IoControlCode = 0;
    std::uint32_t InputBufferLength = 0;
    std::uint32_t OutputBufferLength = 0;
    void* SystemBuffer = nullptr;

    IoStatusBlock IoStatus{STATUS_SUCCESS, 0};
    bool PendingReturned = false;
    std::int8_t PriorityBoost = 0;

    // Free for the driver that owns the request while it is queued.
    ListEntry QueueEntry{nullptr, nullptr};

    // Set by the sender.
    IoCompletionRoutine Completion = nullptr;
    void* CompletionContext = nullptr;

    // Set by IoCompleteRequest; only it writes this.
    std::atomic<bool> Completed{false};
};

void IoMarkIrpPending(Irp* irp);
// A second completion of the same request is a fault of the driver: reported and aborted.
void IoCompleteRequest(Irp* irp, std::int8_t priorityBoost);
// Passes the request to the device's driver, by its kind.
NTSTATUS IoCallDriver(DeviceObject* device, Irp* irp);

// A synchronous buffered device-control request for another device: on completion the output is
// copied back (success and warnings), *ioStatus is filled and event is set; the request frees
// itself. Wait on event when IoCallDriver answers STATUS_PENDING. Null when out of memory.
Irp* IoBuildDeviceIoControlRequest(std::uint32_t code, DeviceObject* device, const void* input,
                                   std::uint32_t inputLength, void* output, std::uint32_t outputLength, bool internal,
                                   Event* event, IoStatusBlock* ioStatus);

// Sends a built device-control request with IoCallDriver and waits for it: the final status.
NTSTATUS IoSendSynchronousDeviceControl(DeviceObject* device, std::uint32_t code, const void* input,
                                        std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                                        std::uint64_t* information);

} // namespace Kernel
