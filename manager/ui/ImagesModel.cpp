#include "manager/ui/ImagesModel.h"

#include "manager/core/QXDriverControl.h"

void ImagesModel::Refresh()
{
    const std::shared_ptr<QXDriverControl> control = GetDriverControl();
    if (!control)
        return;
    images_ = ListMountedImages(*control);
    Changed();
}
