/*
 * Turns the driver's idle dismount records into a map for listings, and one record into its text.
 */
#include "manager/core/DiskAutoDismounts.h"

#include <cerrno>

#include "base/DurationText.h"

std::map<std::int32_t, DiskAutoDismount> AutoDismountsOf(QXDriverControl& control)
{
    std::map<std::int32_t, DiskAutoDismount> disks;
    try {
        for (const DiskAutoDismount& disk : control.ListAutoDismount())
            disks[static_cast<std::int32_t>(disk.diskId)] = disk;
    } catch (const winapi_exception& error) {
        // EINVAL yields an empty map; other codes are rethrown, so a real failure never looks like
        // "no idle dismounts".
        if (error.code() != EINVAL)
            throw;
    }
    return disks;
}

std::string AutoDismountText(const std::optional<DiskAutoDismount>& disk)
{
    if (!disk || disk->idleSeconds == 0)
        return "-";
    const std::string idle = Base::FormatDuration(disk->idleSeconds);
    // A disk in use shows no countdown, whatever secondsLeft holds.
    if (disk->inUse)
        return idle + ", in use";
    return idle + ", " + (disk->secondsLeft ? Base::FormatDuration(disk->secondsLeft) : "0s") + " left";
}
