// The control requests: who may make which, common checks, size checks, and the answers.
#include <cstring>

#include "driver/DiskExtension.h"
#include "driver/Driver.h"
#include "driver/RequestLog.h"

namespace Quillon {

namespace {

// Only the owner of a disk, or the administrator, may change it. An unknown id is left to the
// request's own answer.
bool MayChangeDisk(const Caller& caller, std::uint32_t diskId)
{
    if (caller.administrator)
        return true;
    Kernel::DeviceObject* device = DiskTableFind(&g_driver.table, diskId);
    return !device || DiskExt(device)->ownerUid == caller.uid;
}

// A request on one disk (its id first) that only the owner or the administrator may make: the
// size check, then the caller's right, then the action on the record.
template <class Request, class Action>
NTSTATUS OnChangeableDisk(const Caller& caller, const std::uint8_t* buffer, std::uint32_t inputLength,
                          std::uint64_t* information, const Action& action)
{
    if (inputLength < sizeof(Request)) {
        *information = sizeof(Request);
        return STATUS_BUFFER_TOO_SMALL;
    }
    Request request;
    std::memcpy(&request, buffer, sizeof request);
    if (!MayChangeDisk(caller, request.diskId))
        return STATUS_ACCESS_DENIED;
    return action(request);
}

// Who may make which request (every caller here was admitted by the control device):
//   GET_VERSION, GET_DISK_COUNT, LIST_DISKS, LIST_OWNERS, LIST_AUTO_DISMOUNT  anyone;
//   MOUNT            anyone; a caller other than the administrator sends the image's descriptor
//                    and may have at most QX_USER_DISK_LIMIT disks mounted;
//   UNMOUNT, MAKE_FILESYSTEM, SET_AUTO_DISMOUNT  the disk's owner or the administrator.
// A descriptor is taken only by a mount; with any other request it is refused.
NTSTATUS AnswerControlRequest(Caller& caller, std::uint32_t code, void* systemBuffer, std::uint32_t inputLength,
                              std::uint32_t outputLength, std::uint64_t* information)
{
    *information = 0;
    if (!g_driver.table.initialized)
        return STATUS_INVALID_DEVICE_REQUEST;
    switch (code) {
    case IOCTL_QX_GET_VERSION:
    case IOCTL_QX_GET_DISK_COUNT:
    case IOCTL_QX_LIST_DISKS:
    case IOCTL_QX_MOUNT:
    case IOCTL_QX_UNMOUNT:
    case IOCTL_QX_LIST_OWNERS:
    case IOCTL_QX_MAKE_FILESYSTEM:
    case IOCTL_QX_SET_AUTO_DISMOUNT:
    case IOCTL_QX_LIST_AUTO_DISMOUNT:
        break;
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!systemBuffer || (inputLength == 0 && outputLength == 0))
        return STATUS_INVALID_DEVICE_REQUEST;
    if (code != IOCTL_QX_MOUNT && caller.descriptor->Get() >= 0)
        return STATUS_INVALID_PARAMETER;

    auto* buffer = static_cast<std::uint8_t*>(systemBuffer);
    switch (code) {
    case IOCTL_QX_GET_VERSION: {
        if (outputLength < sizeof(VersionReply)) {
            *information = sizeof(VersionReply);
            return STATUS_BUFFER_TOO_SMALL;
        }
        const VersionReply reply{QX_VERSION_MINOR, QX_VERSION_MAJOR};
        std::memcpy(buffer, &reply, sizeof reply);
        *information = sizeof reply;
        return STATUS_SUCCESS;
    }
    case IOCTL_QX_GET_DISK_COUNT: {
        if (outputLength < sizeof(DiskCountReply)) {
            *information = sizeof(DiskCountReply);
            return STATUS_BUFFER_TOO_SMALL;
        }
        const DiskCountReply reply{g_driver.table.mounted, g_driver.table.capacity};
        std::memcpy(buffer, &reply, sizeof reply);
        *information = sizeof reply;
        return STATUS_SUCCESS;
    }
    case IOCTL_QX_LIST_DISKS:
        return DiskTableList(&g_driver.table, buffer, outputLength, information);
    case IOCTL_QX_MOUNT: {
        if (inputLength < MOUNT_REQUEST_MIN_SIZE) {
            *information = MOUNT_REQUEST_MIN_SIZE;
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::uint32_t pathLength;
        std::memcpy(&pathLength, buffer + offsetof(MountRequest, pathLength), sizeof pathLength);
        const std::uint64_t needed = std::uint64_t(MOUNT_REQUEST_HEADER_SIZE) + pathLength; // cannot wrap
        if (inputLength < needed) {
            *information = needed;
            return STATUS_BUFFER_TOO_SMALL;
        }
        if (!caller.administrator) {
            if (caller.descriptor->Get() < 0)
                return STATUS_INVALID_PARAMETER; // never a path for a user
            if (DiskTableCountOwned(&g_driver.table, caller.uid) >= QX_USER_DISK_LIMIT)
                return STATUS_QUOTA_EXCEEDED;
        }
        const Platform::ScopedFd image(caller.descriptor->Release());
        return DiskTableMount(&g_driver.table, buffer, inputLength, image.Get(), caller.uid, caller.gid);
    }
    case IOCTL_QX_UNMOUNT:
        return OnChangeableDisk<UnmountRequest>(caller, buffer, inputLength, information, [](const auto& r) {
            return DiskTableDismount(&g_driver.table, r.diskId, r.force != 0);
        });
    case IOCTL_QX_LIST_OWNERS:
        return DiskTableListOwners(&g_driver.table, buffer, outputLength, information);
    case IOCTL_QX_MAKE_FILESYSTEM:
        return OnChangeableDisk<MakeFileSystemRequest>(caller, buffer, inputLength, information, [](const auto& r) {
            return DiskTableMakeFileSystem(&g_driver.table, r.diskId, r.kind);
        });
    case IOCTL_QX_SET_AUTO_DISMOUNT:
        return OnChangeableDisk<AutoDismountRequest>(caller, buffer, inputLength, information, [](const auto& r) {
            return DiskTableSetAutoDismount(&g_driver.table, r.diskId, r.idleSeconds);
        });
    case IOCTL_QX_LIST_AUTO_DISMOUNT:
        return DiskTableListAutoDismount(&g_driver.table, buffer, outputLength, information);
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

} // namespace

// Each mount, dismount and file system request leaves one line in the log, with its outcome.
NTSTATUS HandleControlRequest(Caller& caller, std::uint32_t code, void* systemBuffer, std::uint32_t inputLength,
                              std::uint32_t outputLength, std::uint64_t* information)
{
    const RequestSubject subject =
        g_driver.table.initialized ? DescribeRequest(caller, code, systemBuffer, inputLength) : RequestSubject{};
    const NTSTATUS status = AnswerControlRequest(caller, code, systemBuffer, inputLength, outputLength, information);
    LogRequest(caller, subject, status);
    return status;
}

} // namespace Quillon
