// Making a file system on a mounted disk for its owner.
#include "driver/DiskExtension.h"
#include "driver/Driver.h"
#include "platform/kernel/Volume.h"

namespace Quillon {

// The owner ids passed on are those recorded at mount, not the caller's, so the new file system
// belongs to whoever mounted the disk.
NTSTATUS DiskTableMakeFileSystem(DiskTable* table, std::uint32_t diskId, std::uint32_t kind)
{
    Kernel::DeviceObject* device = DiskTableFind(table, diskId);
    if (!device)
        return STATUS_UNSUCCESSFUL;
    if (kind != QX_FILESYSTEM_EXT4 && kind != QX_FILESYSTEM_FAT)
        return STATUS_INVALID_PARAMETER;
    const DiskExtension* extension = DiskExt(device);
    if (extension->readOnly)
        return STATUS_MEDIA_WRITE_PROTECTED;
    // The volume is addressed by its letter alone, so a disk whose letter could not be created, or
    // was already released, is refused here.
    if (!extension->hasDriveLetter)
        return STATUS_INVALID_DEVICE_STATE;
    return Kernel::Volume::MakeFileSystem(
        extension->driveLetter, kind == QX_FILESYSTEM_EXT4 ? Kernel::FileSystemKind::Ext4 : Kernel::FileSystemKind::Fat,
        extension->ownerUid, extension->ownerGid);
}

} // namespace Quillon
