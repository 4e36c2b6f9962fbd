// File objects: an open Linux file (image files, block devices) or a caller's open of a device.
#pragma once
#include <cstdint>
#include <string>

#include "platform/kernel/Object.h"
#include "platform/system/ScopedFd.h"

namespace Kernel {

class DeviceObject;

// Threads: every field is set before the open returns the object and read-only after, except
// Storage, made under the lock of IoGetRelatedDeviceObject.
class FileObject : public Object {
public:
    // A caller's open of a device (create sent, close sent when the handle goes).
    DeviceObject* Device = nullptr;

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
