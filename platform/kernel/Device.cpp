/*
 * Creates, finds and deletes devices, and keeps them in one process-wide registry by name and by
 * inode. CreateDeviceObject fills a device in, registers it under the lock, then starts the socket
 * or FUSE file that its place in the namespace calls for. The registry holds plain pointers
 * without a reference of its own. Lookups therefore take a counted reference under the lock, and
 * IoDeleteDevice unregisters a device before it drops the creation reference.
 */
#include "platform/kernel/Device.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "platform/kernel/ControlSocket.h"
#include "platform/kernel/FuseDiskFile.h"
#include "platform/kernel/ObjectNamespace.h"

namespace Kernel {

namespace {

// The default handler for every request kind. It returns the constant instead of reading irp
// again, because a completed request no longer belongs to its handler.
NTSTATUS RefuseRequest(DeviceObject*, Irp* irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

struct Registry {
    std::mutex lock;
    std::map<std::u16string, DeviceObject*> named; // guarded by lock; upcased name -> device
    // Ordered by inode, and inodes are handed out in rising order, so walking this map visits
    // devices in creation order.
    std::map<std::uint64_t, DeviceObject*> all;    // guarded by lock; inode -> every live, undeleted device
    std::uint64_t nextInode = 2;                   // guarded by lock; 1 is a FUSE directory's root
};

Registry& TheRegistry()
{
    // Never destroyed, so devices deleted while the process exits still find a working registry
    // and lock.
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

DriverObject* IoCreateDriverObject(std::u16string_view name)
{
    auto* driver = new DriverObject;
    for (auto& entry : driver->MajorFunction)
        entry = &RefuseRequest;
    driver->DriverName = std::u16string(name);
    return driver;
}

// Frees the driver alone; devices that still point to it through Driver are not touched.
void IoDeleteDriverObject(DriverObject* driver) { delete driver; }

DeviceObject::~DeviceObject()
{
    // The extension comes from aligned_alloc, so it has to go back through free and not delete.
    if (DeviceExtension)
        std::free(DeviceExtension);
}

// Shared by both create calls; socket says whether a device directly under \Device gets a control
// socket. On failure *device is left as it was and the half-made device is released.
NTSTATUS CreateDeviceObject(DriverObject* driver, std::uint32_t extensionSize, const char16_t* name,
                            std::uint32_t deviceType, std::uint32_t characteristics, bool exclusive, bool socket,
                            DeviceObject** device)
{
    ObjectName parsed;
    if (name) {
        NTSTATUS status = ParseObjectName(name, parsed);
        if (status != STATUS_SUCCESS)
            return status;
        // The name has to lie below \Device, and its parent must already exist as a directory
        // object.
        if (parsed.linuxFile || !parsed.key.starts_with(u"\\DEVICE\\"))
            return STATUS_OBJECT_NAME_INVALID;
        if (!IsDirectoryObject(parsed.parentKey))
            return STATUS_OBJECT_PATH_NOT_FOUND;
    }

    auto* object = new (std::nothrow) DeviceObject;
    if (!object)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (extensionSize) {
        // aligned_alloc wants a multiple of the alignment, so the size is rounded up to 16: 20
        // bytes become (20 + 15) / 16 * 16 = 32.
        const std::size_t rounded = (extensionSize + 15) / 16 * 16;
        object->DeviceExtension = std::aligned_alloc(16, rounded);
        if (!object->DeviceExtension) {
            object->Dereference();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        std::memset(object->DeviceExtension, 0, rounded);
    }
    object->extensionSize_ = extensionSize;
    object->Driver = driver;
    object->DeviceType = deviceType;
    object->Characteristics = characteristics;
    object->Exclusive = exclusive;
    // Set before the device is registered: others can look it up as soon as the lock is released
    // and have to see that it is not ready.
    object->Flags.store(DO_DEVICE_INITIALIZING);
    object->StackSize = 1;
    if (name)
        object->name_ = name;

    Registry& registry = TheRegistry();
    {
        std::lock_guard guard(registry.lock);
        if (name) {
            // Check and insertion happen under one lock, so two creations of the same name cannot
            // both succeed. The loser was never registered, so dropping its reference is enough.
            if (registry.named.count(parsed.key)) {
                object->Dereference();
                return STATUS_OBJECT_NAME_COLLISION;
            }
        }
        object->inode_ = registry.nextInode++;
        if (name) {
            object->directory_ = parsed.parentKey;
            registry.named.emplace(parsed.key, object);
        }
        registry.all.emplace(object->inode_, object);
    }

    // A device directly under "\Device" is reached through a socket at its mirror path.
    if (socket && name && parsed.parentKey == u"\\DEVICE") {
        object->socket_ = new (std::nothrow) ControlSocket(object, parsed.path);
        NTSTATUS status = object->socket_ ? object->socket_->Start() : STATUS_INSUFFICIENT_RESOURCES;
        if (status != STATUS_SUCCESS) {
            delete object->socket_;
            object->socket_ = nullptr;
            // The device is registered by now, so it has to go through IoDeleteDevice to leave
            // both maps. The pointer is cleared first, so that the deleted socket is not stopped
            // and freed again.
            IoDeleteDevice(object);
            return status;
        }
    }
    // A device of a directory served through FUSE is a file there, with a session of its own.
    if (name && IsFuseDirectory(parsed.parentKey)) {
        object->file_ = new (std::nothrow) FuseDiskFile(object, parsed.path);
        NTSTATUS status = object->file_ ? object->file_->Start() : STATUS_INSUFFICIENT_RESOURCES;
        if (status != STATUS_SUCCESS) {
            delete object->file_;
            object->file_ = nullptr;
            IoDeleteDevice(object);
            return status;
        }
    }
    *device = object;
    return STATUS_SUCCESS;
}

NTSTATUS IoCreateDevice(DriverObject* driver, std::uint32_t extensionSize, const char16_t* name,
                        std::uint32_t deviceType, std::uint32_t characteristics, bool exclusive, DeviceObject** device)
{
    return CreateDeviceObject(driver, extensionSize, name, deviceType, characteristics, exclusive, true, device);
}

// Clears the initializing mark itself, as no driver entry follows that would do it. With no
// extension and no exclusive flag, the device is complete at this point.
NTSTATUS IoCreateHostDevice(DriverObject* driver, const char16_t* name, std::uint32_t deviceType, DeviceObject** device)
{
    const NTSTATUS status = CreateDeviceObject(driver, 0, name, deviceType, 0, false, false, device);
    if (status == STATUS_SUCCESS)
        (*device)->Flags.fetch_and(~DO_DEVICE_INITIALIZING);
    return status;
}

void IoDeleteDevice(DeviceObject* device)
{
    // The exchange lets one caller through; later or simultaneous calls return without dropping
    // the creation reference again.
    if (device->deleted_.exchange(true))
        return;
    Registry& registry = TheRegistry();
    {
        std::lock_guard guard(registry.lock);
        registry.all.erase(device->inode_);
        // Searched by pointer, since the device does not store its registry key. An unnamed device
        // matches nothing.
        for (auto it = registry.named.begin(); it != registry.named.end(); ++it)
            if (it->second == device) {
                registry.named.erase(it);
                break;
            }
    }
    if (device->socket_) {
        // Done after the registry lock is released: Stop joins the serving thread, which could not
        // end if it were waiting for that lock. For the same reason a device must not be deleted
        // from its own socket's thread, which would then join itself.
        device->socket_->Stop();
        delete device->socket_;
        device->socket_ = nullptr;
    }
    if (device->file_) {
        device->file_->Stop();
        delete device->file_;
        device->file_ = nullptr;
    }
    // Drops the creation reference. Whoever still holds a counted reference keeps the object
    // alive, but no new lookup can find it.
    device->Dereference();
}

// The name is parsed to the same upcased key used at creation, so case does not matter. On success
// the caller has to drop the reference; on failure *device is untouched.
NTSTATUS IoReferenceDeviceByName(std::u16string_view name, DeviceObject** device)
{
    ObjectName parsed;
    NTSTATUS status = ParseObjectName(name, parsed);
    if (status != STATUS_SUCCESS)
        return status;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    auto found = registry.named.find(parsed.key);
    if (found == registry.named.end())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Taken while the lock is held: a deleting thread needs the same lock before it can drop the
    // creation reference, so the object cannot vanish in between.
    found->second->Reference();
    *device = found->second;
    return STATUS_SUCCESS;
}

// The directory is compared exactly, so it has to be passed upcased. Unnamed devices are skipped,
// as they lie in no directory. The caller has to drop one reference for each device returned.
std::vector<DeviceObject*> IoReferenceDirectoryDevices(std::u16string_view directory)
{
    std::vector<DeviceObject*> devices;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    for (auto& [inode, device] : registry.all)
        if (!device->Name().empty() && device->Directory() == directory) {
            device->Reference();
            devices.push_back(device);
        }
    return devices;
}

// Includes unnamed devices. Because the result is a referenced copy, the caller can delete devices
// while walking it, then drop each reference.
std::vector<DeviceObject*> IoReferenceDriverDevices(DriverObject* driver)
{
    std::vector<DeviceObject*> devices;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    for (auto& [inode, device] : registry.all)
        if (device->Driver == driver) {
            device->Reference();
            devices.push_back(device);
        }
    return devices;
}

// Inodes are not reused, so a number kept from a deleted device gives null and never a different
// device.
DeviceObject* IoReferenceDeviceByInode(std::uint64_t inode)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    auto found = registry.all.find(inode);
    if (found == registry.all.end())
        return nullptr;
    found->second->Reference();
    return found->second;
}

} // namespace Kernel
