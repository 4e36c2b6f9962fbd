// The file system found on a drive letter's block device, mounted at its folder: by the kernel
// when it knows the type, else read-only by a FUSE driver from the distribution (FAT through
// fusefat on a kernel without vfat). Mounted without set-user-id programs and device nodes.
//
// The folder is made, mounted, unmounted and removed through a descriptor of its parent
// (media/quillon), opened and checked under the system root at the mount; a link or folder
// swapped into the path afterwards cannot redirect any of it. While nothing is mounted on it the
// folder has mode 0, so that no program but root's can put a file where the disk's belong.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/kernel/Status.h"
#include "platform/system/ScopedFd.h"

namespace Kernel {

class FileSystemMount {
public:
    FileSystemMount() = default;
    ~FileSystemMount()
    {
        Detach();
        RemoveFolder();
    }
    FileSystemMount(const FileSystemMount&) = delete;
    FileSystemMount& operator=(const FileSystemMount&) = delete;

    // The type libblkid finds on the device ("ext4", "vfat"), empty when it finds none.
    static std::string ProbeType(const std::filesystem::path& device);

    // Mounts the device's file system of the given type on the folder `name` of media/quillon
    // under the system root (made when missing; a folder that holds anything, or is not a plain
    // folder, is left alone: STATUS_OBJECT_NAME_COLLISION; a state tree another user could change:
    // STATUS_ACCESS_DENIED). STATUS_UNRECOGNIZED_VOLUME when neither the kernel nor a FUSE driver
    // here mounts the type. A FUSE driver mounts it read-only whatever was asked. On failure,
    // Problem() says why in words.
    NTSTATUS Mount(const std::filesystem::path& device, const std::string& type, const std::string& name,
                   bool readOnly);

    // Unmounts while nothing is open on it: STATUS_ACCESS_DENIED while files are open. Success
    // when nothing is mounted.
    NTSTATUS Unmount();
    // Mounts again what Unmount took away, as it was.
    NTSTATUS MountAgain();
    // Takes the file system away even while files are open on it: what is written so far goes to
    // the device, the open files lose their volume (where the file system can shut down), and
    // the mount is detached.
    void Detach();
    // After the file system is gone: removes the folder when it is empty and lets go of its parent.
    void RemoveFolder();

    bool Mounted() const { return mounted_; }
    bool ReadOnly() const { return readOnly_; }
    // True while a FUSE driver, not the kernel, serves the file system.
    bool ThroughFuse() const { return driver_ > 0; }
    const std::filesystem::path& Folder() const { return folder_; }
    const std::string& Type() const { return type_; }
    // Why the last mount failed, in words ("its folder ... is not empty"); empty after a success.
    const std::string& Problem() const { return problem_; }
    // The process of the FUSE driver serving the mount, or -1.
    pid_t DriverProcess() const { return driver_; }

    // Detaches whatever is mounted on the folders inside the directory and removes the empty
    // folders (what a crashed run left). Neither the directory nor its entries are followed when
    // they are links; only mounts whose mount point is exactly one of its folders go.
    static void DetachUnder(const std::filesystem::path& directory);

private:
    // Every field is used by one thread at a time: the volume that owns the mount (under the
    // volumes' lock).
    void WaitForDriver();
    // True when something is mounted on the folder (seen through the parent's descriptor).
    bool FolderIsMountPoint() const;
    // The folder's path through the parent's descriptor, for the calls that take a path.
    std::string FolderThroughParent() const;

    bool mounted_ = false;
    bool readOnly_ = false;
    std::filesystem::path device_;
    std::filesystem::path folder_;
    std::string type_;
    std::string name_;
    std::string problem_;
    Platform::ScopedFd parent_; // O_PATH descriptor of media/quillon, checked when the mount was made
    pid_t driver_ = -1;         // the FUSE driver's process, when one serves the mount
};

} // namespace Kernel
