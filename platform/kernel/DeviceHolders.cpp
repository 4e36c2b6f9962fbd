/*
 * Answers whether a block device or a mounted file system has other users, by reading /proc, /sys
 * and the mount tables without changing anything. The three questions are independent and keep no
 * state between calls; each returns true at the first user it finds. The answers are snapshots: a
 * process can open the device right after its descriptors were looked at.
 */
#include "platform/kernel/DeviceHolders.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "platform/system/MountTable.h"

namespace Kernel::Holders {

namespace fs = std::filesystem;

namespace {

bool IsNumber(const std::string& name)
{
    // The empty name needs its own test, since the search finds no wrong character in it. Names
    // that pass, such as 1234 but not self, can go to std::stol.
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The process folders of /proc, each once.
std::vector<fs::path> Processes()
{
    std::vector<fs::path> processes;
    std::error_code ec;
    // The error_code forms end the loop on a failure instead of throwing.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec))
        if (IsNumber(it->path().filename().string()))
            processes.push_back(it->path());
    return processes;
}

fs::path SysfsOf(dev_t device)
{
    return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

} // namespace

bool DeviceOpenElsewhere(dev_t device, std::span<const int> knownDescriptors, std::span<const pid_t> ownProcesses)
{
    const pid_t self = ::getpid();
    for (const fs::path& process : Processes()) {
        const pid_t pid = pid_t(std::stol(process.filename().string()));
        if (std::find(ownProcesses.begin(), ownProcesses.end(), pid) != ownProcesses.end())
            continue;
        std::error_code ec; // a process that ends meanwhile holds nothing
        for (fs::directory_iterator fd(process / "fd", ec), end; !ec && fd != end; fd.increment(ec)) {
            struct stat st {};
            // stat follows the descriptor's link to the open file, and st_rdev names the device
            // behind a node, so any node path to the same device matches.
            if (::stat(fd->path().c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device)
                continue;
            if (pid != self)
                return true;
            // Entries in the fd folder are named by descriptor number, so a known descriptor 12
            // matches the entry "12".
            const std::string name = fd->path().filename().string();
            const bool known = std::any_of(knownDescriptors.begin(), knownDescriptors.end(),
                                           [&](int own) { return name == std::to_string(own); });
            if (!known)
                return true;
        }
    }
    return false;
}

bool DeviceStackedOn(dev_t device)
{
    std::error_code ec;
    // is_empty returns false on an error as well, so without the test of ec a missing holders
    // folder would count as a holder.
    if (!fs::is_empty(SysfsOf(device) / "holders", ec) && !ec)
        return true;
    // A loop device keeps its file open inside the kernel, where no process table shows it.
    for (fs::directory_iterator it("/sys/block", ec), end; !ec && it != end; it.increment(ec)) {
        // Devices that are not loop devices lack this file; getline then fails and they are
        // skipped.
        std::ifstream in(it->path() / "loop/backing_file");
        std::string backing;
        struct stat st {};
        if (std::getline(in, backing) && ::stat(backing.c_str(), &st) == 0 && S_ISBLK(st.st_mode) &&
            st.st_rdev == device)
            return true;
    }
    return false;
}

bool FileSystemMountedElsewhere(const fs::path& point)
{
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(point, ec);
    const std::vector<Platform::MountEntry> own = Platform::ReadMountTable();
    const Platform::MountEntry* ours = ec ? nullptr : Platform::FindMount(own, resolved);
    if (!ours)
        return false;
    // The same device under a different mount id is a second mount or a bind mount in this
    // namespace.
    for (const Platform::MountEntry& entry : own)
        if (entry.device == ours->device && entry.id != ours->id)
            return true;

    // Every other mount namespace, each once, through one of its processes.
    struct stat self {};
    if (::stat("/proc/self/ns/mnt", &self) != 0)
        return false;
    // Starting with our own namespace skips its processes, as it was checked above. With 200
    // processes in three namespaces, only two more tables are read.
    std::set<ino_t> seen{self.st_ino};
    for (const fs::path& process : Processes()) {
        struct stat ns {};
        if (::stat((process / "ns/mnt").c_str(), &ns) != 0 || !seen.insert(ns.st_ino).second)
            continue;
        for (const Platform::MountEntry& entry : Platform::ReadMountTable(process / "mountinfo")) {
            if (entry.device != ours->device)
                continue;
            // A copy that receives this mount's propagation goes with its unmount.
            const bool propagated = ours->sharedGroup != 0 &&
                                    (entry.sharedGroup == ours->sharedGroup || entry.masterGroup == ours->sharedGroup);
            if (!propagated)
                return true;
        }
    }
    return false;
}

} // namespace Kernel::Holders
