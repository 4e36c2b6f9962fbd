// File objects: an open Linux file (image files, block devices) or a caller's open of a device.
#pragma once
#include <cstdint>
#include <string>

#include "platform/kernel/Object.h"
#include "platform/system/ScopedFd.h"

namespace Kernel {

class DeviceObject;

// Threads: every field is set before the open returns the object and read-only after, except
// Storage, made under the lock of IoGetRelatedDeviceObject, and the caller's fields below.
class FileObject : public Object {
public:
    // A caller's open of a device (create sent, close sent when the handle goes).
    DeviceObject* Device = nullptr;
    // Who the caller is, from the kernel's word (the control socket's peer credentials); callers
    // inside the host are root. Set by the opener before the first request.
    std::uint32_t CallerUid = 0;
    std::uint32_t CallerGid = 0;
    bool CallerIsAdministrator = true; // root or the host's own uid
    // A descriptor the caller sent with the request being served: set by the control socket just
    // before the request and closed just after it unless the driver took it (requests on one
    // handle are served one at a time).
    Platform::ScopedFd PassedFd;

    // An open Linux file (closed with the object, which drops its flock too).
    Platform::ScopedFd Fd;
    bool Direct = false;               // O_DIRECT in effect
    std::uint32_t MemoryAlignment = 1; // for O_DIRECT buffers
    std::uint32_t OffsetAlignment = 1; // for O_DIRECT offsets and lengths
    bool BlockDevice = false;
    std::uint32_t Access = 0;
    std::string Path;
    char16_t VolumeLetter = 0; // opened by a drive letter's name: that letter's volume

    // The device that serves this file, made on first request (guarded by IoGetRelatedDeviceObject's lock).
    DeviceObject* Storage = nullptr;

protected:
    ~FileObject() override;
};

} // namespace Kernel
