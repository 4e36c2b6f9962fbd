// One line in the driver's log per mount, dismount and file system made, whether done, refused or
// failed: who asked (uid and user name), which image and drive letter, the outcome. What a line
// needs is taken before the request is served (a dismounted disk is gone after it). Never a key,
// a password, its length, or anything of the header: of a mount request only the letter, the
// flags and the path are read.
#pragma once
#include <cstdint>
#include <string>

#include "driver/Driver.h"

namespace Quillon {

struct RequestSubject {
    bool logged = false; // a mount, dismount or file system request whose input has its size
    std::uint32_t code = 0;
    std::uint16_t letter = 0;
    std::uint32_t flags = 0; // mount: MOUNT_*
    std::string image;       // the image's path, as the caller's descriptor or the request names it
    std::uint32_t diskId = 0;
    bool diskFound = false;
    std::uint32_t ownerUid = 0;
    bool force = false;
    std::uint32_t kind = 0; // QX_FILESYSTEM_*
};

// The caller holds g_tableMutex.
RequestSubject DescribeRequest(const Caller& caller, std::uint32_t code, const void* systemBuffer,
                               std::uint32_t inputLength);
void LogRequest(const Caller& caller, const RequestSubject& subject, NTSTATUS status);

} // namespace Quillon
