// The model of the images page: the driver's list of mounted disks, in the driver's order.
#pragma once
#include <vector>

#include "manager/core/Document.h"
#include "manager/core/ImageMount.h"

class ImagesModel : public Document {
public:
    // Reads the list again from the driver and emits Changed. Without a driver nothing changes
    // and nothing is emitted. Errors of the list request reach the caller.
    void Refresh();

    const std::vector<MountedImage>& Images() const noexcept { return images_; }

private:
    std::vector<MountedImage> images_;
};
