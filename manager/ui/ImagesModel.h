// The model of the images page: the driver's list of mounted disks, in the driver's order, with
// the uid that mounted each and each one's idle dismount.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "manager/core/Document.h"
#include "manager/core/ImageMount.h"
#include "manager/core/QXDriverControl.h"

class ImagesModel : public Document {
public:
    // Reads the list and the owners again from the driver and emits Changed. Without a driver
    // nothing changes and nothing is emitted. A driver that stopped under the window is let go
    // (DropDriverControl): the list empties and DriverStopped() turns true. Other errors of the
    // requests reach the caller.
    void Refresh();
    bool DriverStopped() const noexcept { return driverStopped_; }

    const std::vector<MountedImage>& Images() const noexcept { return images_; }
    // The uid that mounted the disk; none from a driver that does not keep owners.
    std::optional<std::uint32_t> OwnerOf(std::int32_t diskId) const;
    // The disk's idle dismount; none when it has none or the driver keeps none.
    std::optional<DiskAutoDismount> AutoDismountOf(std::int32_t diskId) const;

private:
    std::vector<MountedImage> images_;
    std::map<std::int32_t, std::uint32_t> owners_;
    std::map<std::int32_t, DiskAutoDismount> autoDismounts_;
    bool driverStopped_ = false;
};
