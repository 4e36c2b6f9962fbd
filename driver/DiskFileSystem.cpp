// Making a file system on a mounted disk for its owner.
#include "driver/DiskExtension.h"
#include "driver/Driver.h"

namespace Quillon {

NTSTATUS DiskTableMakeFileSystem(DiskTable* table, std::uint32_t diskId, std::uint32_t kind)
{
    if (!DiskTableFind(table, diskId))
        return STATUS_UNSUCCESSFUL;
    if (kind != QX_FILESYSTEM_EXT4 && kind != QX_FILESYSTEM_FAT)
        return STATUS_INVALID_PARAMETER;
    return STATUS_NOT_IMPLEMENTED;
}

} // namespace Quillon
