// Drive letters: a plain link from "\DosDevices\L:" to the disk device, or a point that the
// mount point manager makes after the disk's arrival; released at dismount after the file system
// on the volume was locked and dismounted.
#include <cstring>

#include "MountManagerProtocol.h"
#include "driver/DiskNames.h"
#include "driver/Driver.h"
#include "platform/kernel/KernelFile.h"

namespace Quillon {

namespace {

// A pageable, tagged request buffer; freed by its owner.
struct RequestBuffer {
    explicit RequestBuffer(std::size_t size)
        : data(static_cast<std::uint8_t*>(Kernel::ExAllocatePoolWithTag(Kernel::PoolType::Paged, size, QUIL_TAG)))
    {
        if (data)
            std::memset(data, 0, size);
    }
    ~RequestBuffer()
    {
        if (data)
            Kernel::ExFreePoolWithTag(data, QUIL_TAG);
    }
    RequestBuffer(const RequestBuffer&) = delete;
    RequestBuffer& operator=(const RequestBuffer&) = delete;
    std::uint8_t* data;
};

// Builds the device-control request, passes it on and waits when it is pending.
NTSTATUS SendRequest(Kernel::DeviceObject* target, Kernel::FileObject* file, std::uint32_t code, const void* input,
                     std::uint32_t inputLength, void* output, std::uint32_t outputLength, std::uint64_t* information)
{
    Kernel::Event event(Kernel::EventType::Notification, false);
    Kernel::IoStatusBlock ioStatus{STATUS_UNSUCCESSFUL, 0};
    Kernel::Irp* irp = Kernel::IoBuildDeviceIoControlRequest(code, target, input, inputLength, output, outputLength,
                                                             false, &event, &ioStatus);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (file) {
        // A file-system request of the user kind on the volume's file.
        irp->MajorFunction = Kernel::IRP_MJ_FILE_SYSTEM_CONTROL;
        irp->MinorFunction = Kernel::IRP_MN_USER_FS_REQUEST;
        irp->File = file;
    }
    NTSTATUS status = Kernel::IoCallDriver(target, irp);
    if (status == STATUS_PENDING) {
        event.Wait();
        status = ioStatus.Status;
    }
    if (information)
        *information = ioStatus.Information;
    return status;
}

NTSTATUS RegisterWithMountManager(const char16_t* link, std::size_t linkCharacters, const char16_t* device,
                                  std::size_t deviceCharacters)
{
    Kernel::DeviceObject* manager = nullptr;
    NTSTATUS status = Kernel::IoReferenceDeviceByName(MOUNTMGR_DEVICE_NAME, &manager);
    if (!NT_SUCCESS(status))
        return status;
    const auto linkLength = std::uint16_t(linkCharacters * 2);
    const auto deviceLength = std::uint16_t(deviceCharacters * 2);

    // The arrival names the disk device; the manager then asks the disk for its names.
    const auto targetLength = std::uint32_t(sizeof(MOUNTMGR_TARGET_NAME) + deviceLength);
    RequestBuffer target(targetLength);
    if (target.data) {
        const MOUNTMGR_TARGET_NAME head{deviceLength};
        std::memcpy(target.data, &head, sizeof head);
        std::memcpy(target.data + sizeof head, device, deviceLength);
        status = SendDeviceRequest(manager, IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, target.data, targetLength,
                                   nullptr, 0, nullptr);
    } else {
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        const auto pointLength = std::uint32_t(sizeof(MOUNTMGR_CREATE_POINT_INPUT) + linkLength + deviceLength);
        RequestBuffer point(pointLength);
        if (point.data) {
            const MOUNTMGR_CREATE_POINT_INPUT head{sizeof head, linkLength, std::uint16_t(sizeof head + linkLength),
                                                   deviceLength};
            std::memcpy(point.data, &head, sizeof head);
            std::memcpy(point.data + head.SymbolicLinkNameOffset, link, linkLength);
            std::memcpy(point.data + head.DeviceNameOffset, device, deviceLength);
            status =
                SendDeviceRequest(manager, IOCTL_MOUNTMGR_CREATE_POINT, point.data, pointLength, nullptr, 0, nullptr);
        } else {
            status = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    manager->Dereference();
    return status;
}

// Asks the mount point manager to delete the points of the link. Its output is discarded; without
// room for it the request is not sent and counts as done.
NTSTATUS DeleteMountPoints(Kernel::DeviceObject* manager, const char16_t* link, std::size_t linkCharacters)
{
    const auto linkLength = std::uint16_t(linkCharacters * 2);
    const auto inputLength = std::uint32_t(sizeof(MOUNTMGR_MOUNT_POINT) + linkLength);
    RequestBuffer input(inputLength);
    if (!input.data)
        return STATUS_INSUFFICIENT_RESOURCES;
    MOUNTMGR_MOUNT_POINT criteria{};
    criteria.SymbolicLinkNameOffset = sizeof criteria;
    criteria.SymbolicLinkNameLength = linkLength;
    std::memcpy(input.data, &criteria, sizeof criteria);
    std::memcpy(input.data + sizeof criteria, link, linkLength);
    RequestBuffer output(MOUNTMGR_MOUNT_POINTS_ANSWER_SIZE);
    if (!output.data)
        return STATUS_SUCCESS;
    return SendDeviceRequest(manager, IOCTL_MOUNTMGR_DELETE_POINTS, input.data, inputLength, output.data,
                             MOUNTMGR_MOUNT_POINTS_ANSWER_SIZE, nullptr);
}

NTSTATUS OpenVolume(const char16_t* link, Kernel::HANDLE* handle)
{
    Kernel::IoStatusBlock ioStatus{};
    return Kernel::ZwCreateFile(handle, Kernel::GENERIC_READ | Kernel::SYNCHRONIZE, link,
                                Kernel::OBJ_CASE_INSENSITIVE | Kernel::OBJ_KERNEL_HANDLE, &ioStatus,
                                Kernel::FILE_ATTRIBUTE_NORMAL, Kernel::FILE_SHARE_READ | Kernel::FILE_SHARE_WRITE,
                                Kernel::FILE_OPEN, Kernel::FILE_SYNCHRONOUS_IO_NONALERT);
}

// Deletes the link; a link already gone counts as deleted, so that such a disk can still be
// dismounted.
NTSTATUS DeleteLink(const char16_t* link)
{
    const NTSTATUS status = Kernel::IoDeleteSymbolicLink(link);
    return status == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : status;
}

} // namespace

NTSTATUS SendDeviceRequest(Kernel::DeviceObject* target, std::uint32_t code, const void* input,
                           std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                           std::uint64_t* information)
{
    return SendRequest(target, nullptr, code, input, inputLength, output, outputLength, information);
}

NTSTATUS SendFileSystemRequest(Kernel::DeviceObject* target, Kernel::FileObject* file, std::uint32_t code)
{
    return SendRequest(target, file, code, nullptr, 0, nullptr, 0, nullptr);
}

NTSTATUS CreatePlainLink(const char16_t* link, const char16_t* device)
{
    return Kernel::IoCreateSymbolicLink(link, device);
}

NTSTATUS CreateDriveLetter(std::uint16_t letter, bool useMountManager)
{
    const auto link = DriveLinkName(letter);
    const auto device = DiskDeviceName(letter);
    if (useMountManager && NT_SUCCESS(RegisterWithMountManager(link.text, link.length, device.text, device.length)))
        return STATUS_SUCCESS;
    return CreatePlainLink(link.text, device.text);
}

NTSTATUS ReleaseDriveLetter(std::uint16_t letter, bool force, NTSTATUS* flushStatus)
{
    const auto link = DriveLinkName(letter);
    *flushStatus = STATUS_SUCCESS;

    // 1-2. The volume, opened through the letter. A letter whose link went missing is made again
    // first unless forced: the volume is still there and must be locked like any other, not taken
    // away unlocked.
    Kernel::HANDLE handle = nullptr;
    NTSTATUS status = OpenVolume(link.text, &handle);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND && !force) {
        const auto device = DiskDeviceName(letter);
        if (NT_SUCCESS(CreatePlainLink(link.text, device.text)))
            status = OpenVolume(link.text, &handle);
    }
    if (!NT_SUCCESS(status))
        return DeleteLink(link.text);
    Kernel::FileObject* volume = nullptr;
    status = Kernel::ObReferenceFileByHandle(handle, Kernel::FILE_READ_DATA, &volume);
    if (!NT_SUCCESS(status)) {
        Kernel::ZwClose(handle);
        return DeleteLink(link.text);
    }

    // 3-4. Lock the volume (its file system goes when nothing is open on it), then dismount it.
    Kernel::DeviceObject* top = Kernel::IoGetRelatedDeviceObject(volume);
    status = top ? SendFileSystemRequest(top, volume, Kernel::FSCTL_LOCK_VOLUME) : STATUS_INSUFFICIENT_RESOURCES;
    if (!NT_SUCCESS(status) && !force) {
        Kernel::ObDereferenceObject(volume);
        Kernel::ZwClose(handle);
        return status;
    }
    // The dismount fails only when the volume's writes did not all reach the disk; the letter
    // goes all the same.
    if (top)
        *flushStatus = SendFileSystemRequest(top, volume, Kernel::FSCTL_DISMOUNT_VOLUME);

    // 5-6. The mount point manager forgets the letter's points.
    Kernel::DeviceObject* manager = nullptr;
    NTSTATUS managerStatus = Kernel::IoReferenceDeviceByName(MOUNTMGR_DEVICE_NAME, &manager);
    if (NT_SUCCESS(managerStatus)) {
        managerStatus = DeleteMountPoints(manager, link.text, link.length);
        manager->Dereference();
    }

    // 7-8. The lock, if any, ends with the handle; the link goes in every case.
    Kernel::ObDereferenceObject(volume);
    Kernel::ZwClose(handle);
    const NTSTATUS deleted = DeleteLink(link.text);
    return NT_SUCCESS(managerStatus) ? managerStatus : deleted;
}

} // namespace Quillon
