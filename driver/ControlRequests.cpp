// The five control requests: common checks, size checks, and the answers.
#include <cstring>

#include "driver/Driver.h"

namespace Quillon {

NTSTATUS HandleControlRequest(std::uint32_t code, void* systemBuffer, std::uint32_t inputLength,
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
        break;
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!systemBuffer || (inputLength == 0 && outputLength == 0))
        return STATUS_INVALID_DEVICE_REQUEST;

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
        return DiskTableMount(&g_driver.table, buffer, inputLength);
    }
    case IOCTL_QX_UNMOUNT: {
        if (inputLength < sizeof(UnmountRequest)) {
            *information = sizeof(UnmountRequest);
            return STATUS_BUFFER_TOO_SMALL;
        }
        UnmountRequest request;
        std::memcpy(&request, buffer, sizeof request);
        return DiskTableDismount(&g_driver.table, request.diskId, request.force != 0);
    }
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

} // namespace Quillon
