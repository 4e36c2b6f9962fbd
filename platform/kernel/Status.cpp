/*
 * Maps Linux error numbers to status codes through one switch, and passes the driver's debug text
 * on to the log as information.
 */
#include "platform/kernel/Status.h"

#include "platform/kernel/ServiceLog.h"

#include <cstdarg>
#include <cstdio>

namespace Kernel {

NTSTATUS StatusFromErrno(int error)
{
    switch (error) {
    case 0:
        return STATUS_SUCCESS;
    case ENOENT:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR:
        return STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return STATUS_ACCESS_DENIED;
    case EEXIST:
        return STATUS_OBJECT_NAME_COLLISION;
    case EBUSY:
    // On Linux this is the same number as EAGAIN, so a lock refused without waiting also reads as
    // a sharing violation.
    case EWOULDBLOCK:
        return STATUS_SHARING_VIOLATION;
    case ENOMEM:
        return STATUS_INSUFFICIENT_RESOURCES;
    case EROFS:
        return STATUS_MEDIA_WRITE_PROTECTED;
    case ENOSPC:
    case EDQUOT:
        return STATUS_DISK_FULL;
    case EISDIR:
        return STATUS_FILE_IS_A_DIRECTORY;
    case ENAMETOOLONG:
        return STATUS_NAME_TOO_LONG;
    case EMFILE:
    case ENFILE:
        return STATUS_TOO_MANY_OPENED_FILES;
    case EINVAL:
        return STATUS_INVALID_PARAMETER;
    case EFBIG:
        return STATUS_FILE_TOO_LARGE;
    case ENXIO:
    case ENODEV:
        return STATUS_NO_SUCH_DEVICE;
    // Besides a chain of too many links, open reports this for a symbolic link met under
    // O_NOFOLLOW.
    case ELOOP:
        return STATUS_OBJECT_NAME_INVALID;
    case ETIMEDOUT:
        return STATUS_IO_TIMEOUT;
    case ENOTTY:
        return STATUS_INVALID_DEVICE_REQUEST;
    // ENOTSUP has the same value on Linux, so it needs no case and a second label would not
    // compile.
    case EOPNOTSUPP:
        return STATUS_NOT_SUPPORTED;
    case ENOTEMPTY:
        return STATUS_DIRECTORY_NOT_EMPTY;
    case EIO:
        return STATUS_IO_DEVICE_ERROR;
    default:
        // The number is lost here: a caller that wants it in the log must write it before
        // converting.
        return STATUS_UNSUCCESSFUL;
    }
}

void DbgPrint(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    LogMessageV(LogLevel::Info, format, args);
    va_end(args);
}

} // namespace Kernel
