/*
 * Answers, for a drive letter, which device it leads to and what is mounted for it, from a
 * symbolic link and the kernel's mount table. LocateVolume joins two independent lookups: the link
 * gives the device, FindMount the mount, and either may find nothing without failing the other.
 * File system errors go into error codes instead of exceptions, so a missing link or folder just
 * leaves its part unset.
 */
#include "manager/cli/VolumeLocation.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/system/SystemRoot.h"

namespace {

// Mount points in /proc/self/mountinfo escape space, tab, line feed and backslash as \ooo.
std::string UnescapeMountField(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// Fills the mount point, type and read-only flag of what is mounted at the folder (the mount on
// top when there are several); false when nothing is.
bool FindMount(const std::filesystem::path& folder, VolumeLocation& location)
{
    std::error_code error;
    // The mount table holds resolved paths, so the folder's own links are resolved before
    // comparing.
    const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
    if (error)
        return false;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    bool found = false;
    // The loop does not stop at the first match: a later mount on the same folder covers the
    // earlier ones, so the last match wins.
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, options, field, type;
        if (!(fields >> id >> parent >> device >> root >> mountPoint >> options) ||
            std::filesystem::path(UnescapeMountField(mountPoint)) != canonical)
            continue;
        // A varying number of optional fields stands before the lone dash; the file system type is
        // the first field after it.
        while (fields >> field && field != "-") {
        }
        fields >> type;
        location.mountPoint = folder;
        location.fileSystemType = type;
        location.readOnly = options == "ro" || options.starts_with("ro,");
        found = true;
    }
    return found;
}

} // namespace

VolumeLocation LocateVolume(char letter)
{
    VolumeLocation location;
    const std::string name(1, letter);
    std::error_code error;
    const std::filesystem::path link = Platform::SystemPath("run/quillon/DosDevices/" + name + ":");
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    if (!error && !target.empty())
        location.device = target.is_absolute() ? target : (link.parent_path() / target).lexically_normal();
    const std::filesystem::path folder = Platform::SystemPath("media/quillon/" + name);
    FindMount(folder, location);
    return location;
}

bool DriveLetterInUse(char letter)
{
    std::error_code error;
    const std::filesystem::path link = Platform::SystemPath("run/quillon/DosDevices/" + std::string(1, letter) + ":");
    // The link itself is examined, not its target, so a link that leads nowhere still counts as in
    // use.
    return std::filesystem::symlink_status(link, error).type() != std::filesystem::file_type::not_found && !error;
}
