/*
 * Finds the processes that keep a disk busy by walking /proc and comparing link targets with the
 * disk's mount point and device. DiskHolders locates the volume once, then passes each numeric
 * entry through IsDriver and Holds. Links that cannot be read count as no match, so the result
 * covers just what the caller may see.
 */
#include "manager/core/DiskHolders.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "manager/core/VolumeLocation.h"

namespace fs = std::filesystem;

namespace {

constexpr char DRIVER_PROGRAM[] = "quillon40";

// Matches whole path components: with folder "/mnt/a", "/mnt/a" and "/mnt/a/x" lie within, while
// "/mnt/ab" does not, since its character at index 6 is 'b' and not '/'.
bool Within(const fs::path& link, const std::optional<fs::path>& folder)
{
    if (!folder)
        return false;
    const std::string& text = link.native();
    const std::string& base = folder->native();
    return text.starts_with(base) && (text.size() == base.size() || text[base.size()] == '/');
}

// Whether one of the process's links (working folder, root, program, descriptors) leads onto the disk.
bool Holds(const fs::path& process, const VolumeLocation& location)
{
    const auto onDisk = [&](const fs::path& link) {
        std::error_code error;
        const fs::path target = fs::read_symlink(link, error);
        return !error && (Within(target, location.mountPoint) || (location.device && target == *location.device));
    };
    for (const char* name : {"cwd", "root", "exe"})
        if (onDisk(process / name))
            return true;
    std::error_code error;
    // An unreadable fd folder, or a process that ends meanwhile, sets error and ends the loop
    // instead of throwing.
    for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end; fd.increment(error))
        if (onDisk(fd->path()))
            return true;
    return false;
}

bool IsDriver(const fs::path& process)
{
    std::error_code error;
    // A failed read gives an empty path, so such a process is not taken for the driver.
    return fs::read_symlink(process / "exe", error).filename() == DRIVER_PROGRAM;
}

std::string CommandName(const fs::path& process)
{
    std::ifstream in(process / "comm");
    std::string name;
    std::getline(in, name);
    return name.empty() ? std::string("a program") : name;
}

} // namespace

std::vector<std::string> DiskHolders(char letter)
{
    const VolumeLocation location = LocateVolume(letter);
    if (!location.device && !location.mountPoint)
        return {};
    std::vector<std::pair<long, std::string>> found;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Process folders in /proc have names of digits alone; entries such as "self" are skipped.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // The driver keeps the devices of its disks open itself: that is no user's hold.
        if (IsDriver(entry->path()))
            continue;
        if (Holds(entry->path(), location))
            found.emplace_back(std::strtol(name.c_str(), nullptr, 10), CommandName(entry->path()));
    }
    // Pids are sorted as numbers, so 900 comes before 1000, which a text sort would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> holders;
    for (const auto& [pid, command] : found)
        holders.push_back(command + " (pid " + std::to_string(pid) + ")");
    return holders;
}
