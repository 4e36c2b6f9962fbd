// Drive letters of disks that are files of a FUSE directory: the link "\DosDevices\L:" points at
// a loop device attached to the disk's file, and the file system libblkid finds there is mounted
// at media/quillon/L under the system root. Where loop devices cannot be attached, the link points
// at the disk's file itself and no file system is mounted. Opening the letter as a file opens the
// volume; locking it unmounts the file system, dismounting it detaches what is still mounted;
// deleting the link releases the loop device.
#pragma once
#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "platform/kernel/FileSystemMaker.h"

#include "platform/kernel/Status.h"

namespace Kernel {

class Volume {
public:
    // 'A' to 'Z' when key is the upcased object name of a drive letter ("\DOSDEVICES\X:"), else 0.
    static char16_t LetterOfKey(std::u16string_view key);
    // media/quillon/L under the system root.
    static std::filesystem::path Folder(char16_t letter);

    // Makes the link at linkPath for the disk whose file is diskFile. STATUS_OBJECT_NAME_COLLISION
    // when something is at linkPath already. A file system that cannot be mounted does not fail
    // the link. The link of a letter whose volume is still there for that disk is made again when
    // it went missing (so that the volume can be opened and locked).
    static NTSTATUS CreateLink(char16_t letter, const std::filesystem::path& linkPath,
                               const std::filesystem::path& diskFile, bool readOnly);
    // Makes a file system on the letter's loop device for the disk's owner and mounts it at the
    // letter's folder, as a disk's file system is mounted when its letter is made. Refused with
    // STATUS_OBJECT_NAME_COLLISION when libblkid finds anything on the device (a file system, a
    // partition table), STATUS_MEDIA_WRITE_PROTECTED on a read-only volume, and
    // STATUS_INVALID_DEVICE_STATE without a loop device.
    static NTSTATUS MakeFileSystem(char16_t letter, FileSystemKind kind, uid_t ownerUid, gid_t ownerGid);
    // After the link is gone: detaches a file system still mounted and releases the loop device.
    static void Release(char16_t letter);

    // The file-system requests on an opened volume (volumeFd: the descriptor of that opening).
    // Locking unmounts the file system, then claims the block device for this process alone; while
    // the device is still used elsewhere (mounted again at another folder or in another mount
    // namespace, bound elsewhere, open in another process) the file system is mounted again and
    // the lock fails with STATUS_ACCESS_DENIED, as it does while files are open on the volume.
    static NTSTATUS Lock(char16_t letter, int volumeFd);
    // Dismounting detaches what is still mounted and flushes the block device: its failure means
    // writes to the volume were lost.
    static NTSTATUS Dismount(char16_t letter);

    // What a crashed run left under the system root: file systems mounted in media/quillon, loop
    // devices over the disk files of run/quillon/Device, and the links to them in DosDevices.
    static void ClearStale();
};

} // namespace Kernel
