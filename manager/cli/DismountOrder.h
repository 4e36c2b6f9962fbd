// The order in which dismount --all takes the mounted disks. A disk whose image file is stored on
// another mounted disk's volume comes down before that disk: while the image is open there, the
// outer volume cannot be released (and forcing it would pull the file from under the inner disk).
// The driver's own dismount-all goes from the latest mount back for this reason; its list does not
// carry the order of mounting, so here the nesting is read from where each image file lies.
// Disks that do not hold one another keep the order of the list.
#pragma once
#include <string>
#include <vector>

#include "manager/core/ImageMount.h"

// `imagePaths[i]` is the file of `images[i]` as users know it; the letters are the disks' own.
std::vector<MountedImage> InDismountOrder(const std::vector<MountedImage>& images,
                                          const std::vector<std::string>& imagePaths);
