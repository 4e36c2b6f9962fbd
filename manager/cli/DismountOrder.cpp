#include "manager/cli/DismountOrder.h"

#include <algorithm>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

#include "manager/core/VolumeLocation.h"

namespace {

// Where a disk lies and what its volume is, by device numbers: the file system holding its image,
// and the numbers its own volume goes by (its block device, and the file system mounted from it,
// which differs for a file system served through FUSE).
struct Placement {
    std::optional<dev_t> imageOn;
    std::vector<dev_t> volume;
};

std::optional<struct stat> StatOf(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

Placement PlacementOf(const MountedImage& image, const std::string& imagePath)
{
    Placement placement;
    if (const auto info = StatOf(imagePath))
        placement.imageOn = info->st_dev;
    const char letter =
        image.driveLetter >= u'A' && image.driveLetter <= u'Z' ? static_cast<char>(image.driveLetter) : '?';
    const VolumeLocation location = LocateVolume(letter);
    if (location.device)
        if (const auto info = StatOf(*location.device); info && S_ISBLK(info->st_mode))
            placement.volume.push_back(info->st_rdev);
    if (location.mountPoint)
        if (const auto info = StatOf(*location.mountPoint))
            placement.volume.push_back(info->st_dev);
    return placement;
}

// Whether the image of `inner` is stored on the volume of `outer`.
bool Holds(const Placement& outer, const Placement& inner)
{
    return inner.imageOn && std::find(outer.volume.begin(), outer.volume.end(), *inner.imageOn) != outer.volume.end();
}

} // namespace

std::vector<MountedImage> InDismountOrder(const std::vector<MountedImage>& images,
                                          const std::vector<std::string>& imagePaths)
{
    std::vector<Placement> placements;
    for (std::size_t i = 0; i < images.size(); ++i)
        placements.push_back(PlacementOf(images[i], imagePaths[i]));
    std::vector<std::size_t> left(images.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = i;
    std::vector<MountedImage> ordered;
    while (!left.empty()) {
        // The first disk in list order that holds none of the others left; in a loop, which
        // device numbers cannot make, the first one.
        auto next = std::find_if(left.begin(), left.end(), [&](std::size_t candidate) {
            return std::none_of(left.begin(), left.end(), [&](std::size_t other) {
                return other != candidate && Holds(placements[candidate], placements[other]);
            });
        });
        if (next == left.end())
            next = left.begin();
        ordered.push_back(images[*next]);
        left.erase(next);
    }
    return ordered;
}
