// The file system found on a drive letter's block device, mounted at its folder: by the kernel
// when it knows the type, else read-only by a FUSE driver from the distribution (FAT through
// fusefat on a kernel without vfat). Mounted without set-user-id programs and device nodes.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/kernel/Status.h"

namespace Kernel {

class FileSystemMount {
public:
    FileSystemMount() = default;
    ~FileSystemMount() { Detach(); }
    FileSystemMount(const FileSystemMount&) = delete;
    FileSystemMount& operator=(const FileSystemMount&) = delete;

    // The type libblkid finds on the device ("ext4", "vfat"), empty when it finds none.
    static std::string ProbeType(const std::filesystem::path& device);

    // Mounts the device's file system of the given type at the folder (made when missing; a
    // folder that holds anything is left alone: STATUS_OBJECT_NAME_COLLISION).
    // STATUS_UNRECOGNIZED_VOLUME when neither the kernel nor a FUSE driver here mounts the type.
    // A FUSE driver mounts it read-only whatever was asked.
    NTSTATUS Mount(const std::filesystem::path& device, const std::string& type, const std::filesystem::path& folder,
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

    bool Mounted() const { return m_mounted; }
    bool ReadOnly() const { return m_readOnly; }
    // True while a FUSE driver, not the kernel, serves the file system.
    bool ThroughFuse() const { return m_driver > 0; }
    const std::filesystem::path& Folder() const { return m_folder; }
    const std::string& Type() const { return m_type; }

    // Detaches whatever is mounted on the folders inside the directory and removes the empty
    // folders (what a crashed run left). Neither the directory nor its entries are followed when
    // they are links; only mounts whose mount point is exactly one of its folders go.
    static void DetachUnder(const std::filesystem::path& directory);
    // True when the folder is a mount point of this process's namespace.
    static bool IsMountPoint(const std::filesystem::path& folder);

private:
    void WaitForDriver();

    bool m_mounted = false;
    bool m_readOnly = false;
    std::filesystem::path m_device;
    std::filesystem::path m_folder;
    std::string m_type;
    pid_t m_driver = -1; // the FUSE driver's process, when one serves the mount
};

} // namespace Kernel
