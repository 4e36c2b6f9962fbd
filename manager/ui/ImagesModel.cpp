/*
 * Keeps a copy of the driver's disk list with two maps keyed by disk id, all replaced together by
 * Refresh; the lookups read that copy and never ask the driver.
 */
#include "manager/ui/ImagesModel.h"

#include <exception>

#include "manager/core/DiskAutoDismounts.h"
#include "manager/core/DiskOwners.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/UserMessages.h"

void ImagesModel::Refresh()
{
    const std::shared_ptr<QXDriverControl> control = GetDriverControl();
    if (!control)
        return;
    try {
        images_ = ListMountedImages(*control);
        owners_ = OwnersOf(*control);
        autoDismounts_ = AutoDismountsOf(*control);
    } catch (const std::exception& error) {
        // The :: picks the free function that judges the error; the member of the same name would
        // hide it.
        if (!::DriverStopped(error))
            throw;
        DropDriverControl();
        images_.clear();
        owners_.clear();
        autoDismounts_.clear();
        driverStopped_ = true;
    }
    // Also reached after a stop, so that views empty their rows and can see DriverStopped().
    Changed();
}

std::optional<std::uint32_t> ImagesModel::OwnerOf(std::int32_t diskId) const
{
    const auto found = owners_.find(diskId);
    return found == owners_.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
}

std::optional<DiskAutoDismount> ImagesModel::AutoDismountOf(std::int32_t diskId) const
{
    const auto found = autoDismounts_.find(diskId);
    // An entry with zero idle seconds counts as no idle dismount, the same as a missing one.
    if (found == autoDismounts_.end() || found->second.idleSeconds == 0)
        return std::nullopt;
    return found->second;
}
