// The manager's operations on images and mounted disks: reading and checking a header, mounting
// through the driver, listing the mounted disks and dismounting one.
#pragma once
#include <cstdint>
#include <filesystem>

#include "manager/core/ImageHeaderBuffer.h"

// The first 512 bytes of the image; a shorter file leaves the rest zero. Raises winapi_exception
// "Error opening image" (also when a mounted disk holds the file) or "Error reading disk header".
ImageHeaderBuffer ReadImageHeader(const std::filesystem::path& image);

// Whether the password bytes open the image's header; errors as ReadImageHeader.
bool CheckImagePassword(const std::filesystem::path& image, const std::uint8_t* password, std::uint32_t passwordLength);
