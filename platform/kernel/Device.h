// Drivers and devices. A device has a type, characteristics, an exclusive flag, a stack depth,
// an initializing mark and a zero-filled extension block. Named devices live in the object
// namespace: directly under "\Device" a device is reached through a control socket, inside a
// directory object served by FUSE it is a file of that directory.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/Irp.h"
#include "platform/kernel/Object.h"

namespace Kernel {

class DriverObject;
class ControlSocket;
class FuseDiskFile;

inline constexpr std::uint32_t FILE_DEVICE_DISK = 0x07;
inline constexpr std::uint32_t FILE_DEVICE_UNKNOWN = 0x22;
inline constexpr std::uint32_t FILE_DEVICE_MASS_STORAGE = 0x2D;

inline constexpr std::uint32_t FILE_REMOVABLE_MEDIA = 0x01;
inline constexpr std::uint32_t FILE_READ_ONLY_DEVICE = 0x02;

inline constexpr std::uint32_t DO_BUFFERED_IO = 0x04;
inline constexpr std::uint32_t DO_EXCLUSIVE = 0x08;
inline constexpr std::uint32_t DO_DIRECT_IO = 0x10;
inline constexpr std::uint32_t DO_DEVICE_INITIALIZING = 0x80;

inline constexpr std::uint32_t FILE_WORD_ALIGNMENT = 0x01;

using DriverDispatch = NTSTATUS (*)(DeviceObject* device, Irp* irp);
using DriverUnloadRoutine = void (*)(DriverObject* driver);

// Filled in by the driver's entry while its devices still carry DO_DEVICE_INITIALIZING (no
// request reaches them yet); read-only after.
class DriverObject {
public:
    DriverDispatch MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    DriverUnloadRoutine DriverUnload = nullptr;
    std::u16string DriverName;
};

// Every request kind starts out refused with STATUS_INVALID_DEVICE_REQUEST.
DriverObject* IoCreateDriverObject(std::u16string_view name);
void IoDeleteDriverObject(DriverObject* driver);

// Threads: the fields without a word of their own are set before the device exists for others
// (at its creation, or by its driver while it carries DO_DEVICE_INITIALIZING) and read-only after;
// the driver guards what its extension holds.
class DeviceObject : public Object {
public:
    DriverObject* Driver = nullptr;
    void* DeviceExtension = nullptr;
    std::uint32_t DeviceType = 0;
    std::uint32_t Characteristics = 0;
    std::atomic<std::uint32_t> Flags{0};    // atomic
    std::int8_t StackSize = 1;              // set while initializing, read-only after
    std::uint32_t AlignmentRequirement = 0; // set while initializing, read-only after
    bool Exclusive = false;

    // Host side.
    const std::u16string& Name() const { return name_; }
    const std::u16string& Directory() const { return directory_; }
    std::uint64_t Inode() const { return inode_; }
    bool IsDeleted() const { return deleted_.load(); }
    bool IsInitializing() const { return (Flags.load() & DO_DEVICE_INITIALIZING) != 0; }
    std::atomic<int> OpenHandles{0};            // atomic
    std::atomic<std::int64_t> CachedLength{-1}; // atomic: disk length learnt by the FUSE host
    // Set by the driver before the disk is ready: its writes may wait in the host's cache until a
    // flush, because its storage cannot refuse them for want of room. Atomic.
    std::atomic<bool> CacheWrites{false};

private:
    friend NTSTATUS CreateDeviceObject(DriverObject*, std::uint32_t, const char16_t*, std::uint32_t, std::uint32_t,
                                       bool, bool, DeviceObject**);
    friend void IoDeleteDevice(DeviceObject*);
    DeviceObject() = default;
    ~DeviceObject() override;

    // Set at creation (inode and directory under the registry's lock), read-only after.
    std::u16string name_;
    std::u16string directory_; // object directory holding the device, upcased; empty for "\Device"
    std::uint64_t inode_ = 0;
    std::atomic<bool> deleted_{false}; // atomic: the first IoDeleteDevice wins
    // Made at creation, stopped and freed by the one IoDeleteDevice that wins deleted_.
    ControlSocket* socket_ = nullptr;
    FuseDiskFile* file_ = nullptr; // the device's file in a directory served through FUSE
    std::size_t extensionSize_ = 0;
};

// name may be null for an unnamed device. The new device carries DO_DEVICE_INITIALIZING.
NTSTATUS IoCreateDevice(DriverObject* driver, std::uint32_t extensionSize, const char16_t* name,
                        std::uint32_t deviceType, std::uint32_t characteristics, bool exclusive, DeviceObject** device);
// A named device of the host itself that only this process reaches (no socket), created ready.
NTSTATUS IoCreateHostDevice(DriverObject* driver, const char16_t* name, std::uint32_t deviceType,
                            DeviceObject** device);
// Takes the name away at once; the object lives on while references remain.
void IoDeleteDevice(DeviceObject* device);

// A counted reference to the named device; STATUS_OBJECT_NAME_NOT_FOUND when there is none.
NTSTATUS IoReferenceDeviceByName(std::u16string_view name, DeviceObject** device);
// Counted references to the devices held by an object directory (upcased name), in creation order.
std::vector<DeviceObject*> IoReferenceDirectoryDevices(std::u16string_view directory);
// The devices a driver has created and not deleted.
std::vector<DeviceObject*> IoReferenceDriverDevices(DriverObject* driver);
DeviceObject* IoReferenceDeviceByInode(std::uint64_t inode);

} // namespace Kernel
