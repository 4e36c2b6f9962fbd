// Drive letters: a plain link from "\DosDevices\L:" to the disk device, or the mount point
// manager when asked for and present; released at dismount.
#include <cstring>
#include <vector>

#include "driver/DiskNames.h"
#include "driver/Driver.h"
#include "platform/kernel/DeviceClient.h"

namespace Quillon {

namespace {

constexpr std::uint32_t IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION = 0x6D402C;
constexpr std::uint32_t IOCTL_MOUNTMGR_CREATE_POINT = 0x6DC000;

NTSTATUS RegisterWithMountManager(const char16_t* link, std::size_t linkCharacters, const char16_t* device,
                                  std::size_t deviceCharacters)
{
    Kernel::DeviceObject* manager = nullptr;
    NTSTATUS status = Kernel::IoReferenceDeviceByName(MOUNT_MANAGER_NAME, &manager);
    if (!NT_SUCCESS(status))
        return status;
    const auto linkLength = std::uint16_t(linkCharacters * 2);
    const auto deviceLength = std::uint16_t(deviceCharacters * 2);

    // MOUNTMGR_TARGET_NAME: length, then the device name.
    std::vector<std::uint8_t> target(2 + deviceLength);
    std::memcpy(target.data(), &deviceLength, 2);
    std::memcpy(target.data() + 2, device, deviceLength);
    status = Kernel::IoSendSynchronousDeviceControl(manager, IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, target.data(),
                                                    std::uint32_t(target.size()), nullptr, 0, nullptr);
    if (NT_SUCCESS(status)) {
        // MOUNTMGR_CREATE_POINT_INPUT: link offset, link length, device offset, device length.
        std::vector<std::uint8_t> point(8 + linkLength + deviceLength);
        const std::uint16_t head[4] = {8, linkLength, std::uint16_t(8 + linkLength), deviceLength};
        std::memcpy(point.data(), head, sizeof head);
        std::memcpy(point.data() + 8, link, linkLength);
        std::memcpy(point.data() + 8 + linkLength, device, deviceLength);
        status = Kernel::IoSendSynchronousDeviceControl(manager, IOCTL_MOUNTMGR_CREATE_POINT, point.data(),
                                                        std::uint32_t(point.size()), nullptr, 0, nullptr);
    }
    manager->Dereference();
    return status;
}

} // namespace

NTSTATUS CreateDriveLetter(std::uint16_t letter, bool useMountManager)
{
    const auto link = DriveLinkName(letter);
    const auto device = DiskDeviceName(letter);
    if (useMountManager &&
        NT_SUCCESS(RegisterWithMountManager(link.text, link.length, device.text, device.length)))
        return STATUS_SUCCESS;
    return Kernel::IoCreateSymbolicLink(link.text, device.text);
}

NTSTATUS ReleaseDriveLetter(std::uint16_t letter, bool)
{
    // The volume on the disk has no file system of ours yet: releasing is deleting the link.
    // A link already gone counts as released, so that such a disk can still be dismounted.
    const auto link = DriveLinkName(letter);
    const NTSTATUS status = Kernel::IoDeleteSymbolicLink(link.text);
    return status == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : status;
}

} // namespace Quillon
