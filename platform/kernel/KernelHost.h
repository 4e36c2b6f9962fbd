// The kernel host around a driver: prepares the object namespace under the system root (clearing
// what a crashed run left: mounted file systems of drive letters, loop devices, a stale FUSE
// mount, sockets, links into the namespace), serves the mount point manager, calls the driver's
// entry with a driver object, and calls its unload.
#pragma once
#include <filesystem>
#include <string_view>

#include "platform/kernel/Device.h"

namespace Kernel {

using DriverEntryRoutine = NTSTATUS (*)(DriverObject* driver);

struct HostOptions {
    std::filesystem::path root = "/"; // the system root ($QUILLON_ROOT)
    bool fuse = false;                // serve object directories under "\Device" through FUSE
};

class KernelHost {
public:
    explicit KernelHost(HostOptions options);
    ~KernelHost(); // unloads a loaded driver
    KernelHost(const KernelHost&) = delete;
    KernelHost& operator=(const KernelHost&) = delete;

    // Sets the root, creates run/quillon/{Device,DosDevices} and clears stale state.
    // STATUS_OBJECT_NAME_COLLISION when a live host already serves this root;
    // STATUS_ACCESS_DENIED, with the reason on standard error, for a root whose tree another
    // user could change (see platform/system/SystemRoot.h).
    NTSTATUS Prepare();

    // Calls the entry; on success the devices it created leave their initializing state.
    NTSTATUS Load(DriverEntryRoutine entry, std::u16string_view driverName);
    void Unload();
    DriverObject* Driver() const { return driver_; }

private:
    HostOptions options_;
    DriverObject* driver_ = nullptr;
    bool loaded_ = false;
};

} // namespace Kernel
