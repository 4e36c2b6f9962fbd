// The mount table of a mount namespace as the kernel shows it (/proc/PID/mountinfo): one entry a
// mount, with its file system's device number, its mount point and its propagation peers.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Platform {

struct MountEntry {
    int id = 0;
    int parent = 0;
    dev_t device = 0;      // the file system's (st_dev of its files)
    std::string point;     // unescaped
    int sharedGroup = 0;   // "shared:N": the peer group it propagates to and from, 0 when none
    int masterGroup = 0;   // "master:N": the peer group it receives propagation from, 0 when none
    std::string type;      // "ext4", "fuse.fusefat"
    bool readOnly = false; // mounted read-only at this point
};

// The mounts of the namespace of the process (the file /proc/PID/mountinfo); empty when it
// cannot be read.
std::vector<MountEntry> ReadMountTable(const std::filesystem::path& mountinfo = "/proc/self/mountinfo");

// The entry whose mount point is the folder (its path as the kernel resolves it), the topmost when
// several are stacked there; nullptr when nothing is mounted on it.
const MountEntry* FindMount(const std::vector<MountEntry>& table, const std::filesystem::path& folder);

} // namespace Platform
