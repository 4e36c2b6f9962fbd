// Where a mounted disk shows up on this machine: the block device its drive letter links to
// (a loop device, or the disk's file when loop devices are not available) and the directory
// where its file system is mounted, if one was.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

struct VolumeLocation {
    std::optional<std::filesystem::path> device;
    std::optional<std::filesystem::path> mountPoint;
    std::string fileSystemType; // as the mount table names it ("ext4", "fuse.fusefat"), with a mount point
    bool readOnly = false;      // the file system at the mount point is mounted read-only
};

// Looks at run/quillon/DosDevices/L: and media/quillon/L under the system root.
VolumeLocation LocateVolume(char letter);

// Whether run/quillon/DosDevices holds the name "L:", whoever made it: the letters in use.
bool DriveLetterInUse(char letter);
