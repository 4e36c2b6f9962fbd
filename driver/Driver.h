// The disk driver: global state, the disk table and the operations the parts of the driver call
// on each other. Every outcome is a status; all memory carries the pool tag "Quil".
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>

#include "ControlProtocol.h"
#include "platform/kernel/Device.h"
#include "platform/kernel/FileObject.h"
#include "platform/kernel/ObjectNamespace.h"
#include "platform/kernel/Pool.h"
#include "platform/system/ScopedFd.h"

namespace Quillon {

inline constexpr std::uint32_t QUIL_TAG = Kernel::PoolTag("Quil");

// Every field is guarded by g_tableMutex once the entry has returned.
struct DiskTable {
    std::uint32_t initialized;
    std::uint32_t mounted;
    std::uint32_t capacity;
    Kernel::DeviceObject** slots; // non-paged, zeroed; an empty slot is null
};

// Set by the entry while the control device is still initializing (no request reaches it); after
// that only the unload changes them, and requests read only controlDevice, which it clears once
// the device, and with it the thread serving its requests, is gone.
struct DriverGlobals {
    Kernel::DriverObject* driver;
    Kernel::DeviceObject* controlDevice;
    const char16_t* controlLinkName;
    Kernel::HANDLE directoryHandle;
    DiskTable table; // guarded by g_tableMutex
    bool started;
};

extern DriverGlobals g_driver;
extern std::mutex g_tableMutex; // covers each control request from its checks to its answer

// Entry and unload.
NTSTATUS DriverEntry(Kernel::DriverObject* driver);
void DriverUnload(Kernel::DriverObject* driver);

// Who sent a control request, as the handle's opener learnt it from the kernel.
struct Caller {
    std::uint32_t uid;
    std::uint32_t gid;
    bool administrator;             // root (or the host's own uid): every disk is its own, no limit, paths allowed
    Platform::ScopedFd* descriptor; // sent with the request; a mount takes it; never null
};

// Control requests (the caller holds g_tableMutex).
NTSTATUS HandleControlRequest(Caller& caller, std::uint32_t code, void* systemBuffer, std::uint32_t inputLength,
                              std::uint32_t outputLength, std::uint64_t* information);

// The disk table (the caller holds g_tableMutex).
NTSTATUS DiskTableInitialize(DiskTable* table, std::uint32_t capacity);
// descriptor: the image opened by the caller, or -1 to open the request's path. owner: the uid
// (and its group) recorded as the disk's owner.
NTSTATUS DiskTableMount(DiskTable* table, const std::uint8_t* request, std::uint32_t requestLength, int descriptor,
                        std::uint32_t ownerUid, std::uint32_t ownerGid);
// The disk of an id, or null.
Kernel::DeviceObject* DiskTableFind(DiskTable* table, std::uint32_t diskId);
// Mounted disks owned by uid.
std::uint32_t DiskTableCountOwned(DiskTable* table, std::uint32_t uid);
// Makes a file system of kind (QX_FILESYSTEM_*) on a disk that has none, and mounts it at the
// disk's folder.
NTSTATUS DiskTableMakeFileSystem(DiskTable* table, std::uint32_t diskId, std::uint32_t kind);
NTSTATUS DiskTableListOwners(DiskTable* table, void* output, std::uint32_t outputLength, std::uint64_t* information);
NTSTATUS DiskTableDismount(DiskTable* table, std::uint32_t diskId, bool force);
NTSTATUS DiskTableDismountAll(DiskTable* table, bool force);
// Dismounts each disk that `chosen` picks as DiskTableDismount does, latest mount first (an image
// stored on another disk's volume goes before that disk), and tells `outcome` the disk's id, letter
// and status. A disk whose dismount failed stays mounted and is not tried again.
struct DiskExtension;
void DiskTableDismountEach(DiskTable* table, bool force, const std::function<bool(const DiskExtension&)>& chosen,
                           const std::function<void(std::uint32_t diskId, char letter, NTSTATUS status)>& outcome);
// Idle dismount: sets the idle time of a disk (0: never); its idle time counts from now.
NTSTATUS DiskTableSetAutoDismount(DiskTable* table, std::uint32_t diskId, std::uint32_t idleSeconds);
NTSTATUS DiskTableListAutoDismount(DiskTable* table, void* output, std::uint32_t outputLength,
                                   std::uint64_t* information);

// Linux: the idle time every new disk gets (seconds; 0 none), from the daemon's settings file.
// Set by the program before the entry.
extern std::uint32_t g_defaultIdleSeconds;
NTSTATUS DiskTableList(DiskTable* table, void* output, std::uint32_t outputLength, std::uint64_t* information);
// A listing that does not fit: the size it needs when a 32-bit count fits (STATUS_BUFFER_OVERFLOW),
// so that the caller can ask again with room for it; else STATUS_BUFFER_TOO_SMALL.
NTSTATUS AnswerListingTooSmall(void* output, std::uint32_t outputLength, std::uint64_t needed,
                               std::uint64_t* information);

// Drive letters: made directly or through the mount point manager (falling back to the plain
// link); released after locking and dismounting the volume, kept only when the lock fails
// without force. *flushStatus: whether the dismounted volume's writes reached the disk.
NTSTATUS CreateDriveLetter(std::uint16_t letter, bool useMountManager);
NTSTATUS CreatePlainLink(const char16_t* link, const char16_t* device);
NTSTATUS ReleaseDriveLetter(std::uint16_t letter, bool force, NTSTATUS* flushStatus);

// Synchronous requests to another device: a device control, and a file-system request of the
// user kind on a file of that device (no buffers). The final status; STATUS_INSUFFICIENT_RESOURCES
// when the request cannot be built.
NTSTATUS SendDeviceRequest(Kernel::DeviceObject* target, std::uint32_t code, const void* input,
                           std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                           std::uint64_t* information);
NTSTATUS SendFileSystemRequest(Kernel::DeviceObject* target, Kernel::FileObject* file, std::uint32_t code);

} // namespace Quillon
