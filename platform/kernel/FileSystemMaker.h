// Making a file system on a block device for a user: mkfs.ext4 with its root folder owned by the
// user, or mkfs.fat, run from the system's directories with a fixed argument list, no shell and
// an empty environment.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/kernel/Status.h"

namespace Kernel {

enum class FileSystemKind { Ext4, Fat };

// Success when the program made the file system; STATUS_NOT_SUPPORTED when it is not installed,
// STATUS_UNSUCCESSFUL when it failed. The type libblkid will find goes to *type.
NTSTATUS MakeFileSystem(const std::filesystem::path& device, FileSystemKind kind, uid_t ownerUid, gid_t ownerGid,
                        std::string* type);

} // namespace Kernel
