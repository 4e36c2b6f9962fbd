// Where a mounted disk shows up on this machine: the block device its drive letter links to
// (a loop device, or the disk's file when loop devices are not available) and the directory
// where its file system is mounted, if one was.
#pragma once
#include <filesystem>
#include <optional>

struct VolumeLocation {
    std::optional<std::filesystem::path> device;
    std::optional<std::filesystem::path> mountPoint;
};

// Looks at run/quillon/DosDevices/L: and media/quillon/L under the system root.
VolumeLocation LocateVolume(char letter);
