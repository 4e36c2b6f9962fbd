/*
 * Answers two questions about a drive letter from the links and mounts under the system root.
 * LocateVolume reads the letter's link to find the device, then looks up the letter's folder in
 * the mount table; the two halves are independent, so either may be absent from the result.
 * DriveLetterInUse asks only whether the link's name exists.
 */
#include "manager/core/VolumeLocation.h"

#include <string>
#include <vector>

#include "platform/system/MountTable.h"
#include "platform/system/SystemRoot.h"

namespace {

// Fills the mount point, type and read-only flag of what is mounted at the folder (the mount on
// top when there are several); false when nothing is.
bool FindMount(const std::filesystem::path& folder, VolumeLocation& location)
{
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::canonical(folder, error);
    // A folder that does not exist cannot be resolved, which counts as nothing mounted.
    if (error)
        return false;
    const std::vector<Platform::MountEntry> table = Platform::ReadMountTable();
    const Platform::MountEntry* mount = Platform::FindMount(table, canonical);
    if (!mount)
        return false;
    location.mountPoint = folder;
    location.fileSystemType = mount->type;
    location.readOnly = mount->readOnly;
    return true;
}

} // namespace

VolumeLocation LocateVolume(char letter)
{
    VolumeLocation location;
    const std::string name(1, letter);
    std::error_code error;
    const std::filesystem::path link = Platform::SystemPath("run/quillon/DosDevices/" + name + ":");
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    // A relative target counts from the link's own folder: "../../../dev/loop3" becomes dev/loop3
    // under the system root.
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
    // symlink_status does not follow the link, so a letter whose target is gone still counts as in
    // use.
    return std::filesystem::symlink_status(link, error).type() != std::filesystem::file_type::not_found && !error;
}
