#include "manager/ui/ImagesModel.h"

#include "manager/core/DiskOwners.h"
#include "manager/core/QXDriverControl.h"

void ImagesModel::Refresh()
{
    const std::shared_ptr<QXDriverControl> control = GetDriverControl();
    if (!control)
        return;
    images_ = ListMountedImages(*control);
    owners_ = OwnersOf(*control);
    Changed();
}

std::optional<std::uint32_t> ImagesModel::OwnerOf(std::int32_t diskId) const
{
    const auto found = owners_.find(diskId);
    return found == owners_.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
}
