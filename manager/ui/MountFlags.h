// The mount flags of a request from the four mount options, one flag per option, as both the
// mount wizard and the favourite's mount dialog send them.
#pragma once
#include <cstdint>

#include "ControlProtocol.h"

constexpr std::uint32_t MountFlagsOf(bool readOnly, bool removable, bool useMountManager, bool preserveTimestamp)
{
    return (removable ? MOUNT_REMOVABLE : 0u) | (readOnly ? MOUNT_READ_ONLY : 0u) |
           (useMountManager ? MOUNT_USE_MOUNT_MANAGER : 0u) | (preserveTimestamp ? MOUNT_PRESERVE_TIMESTAMP : 0u);
}
