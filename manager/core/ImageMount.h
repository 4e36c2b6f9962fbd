// The manager's operations on images and mounted disks: reading and checking a header, mounting
// through the driver, listing the mounted disks and dismounting one.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/core/ImageHeaderBuffer.h"

class QXDriverControl;

// One mounted disk of the driver's list.
struct MountedImage {
    std::int32_t diskId = 0;
    char16_t driveLetter = u'\0';
    std::uint32_t openCount = 0;
    std::uint64_t size = 0; // bytes of the whole image file
    std::string path;       // UTF-8; as the mount request carried it, "\??\" prefix included

    bool operator==(const MountedImage&) const = default;
};

// A mount request: the record, then the "\??\"-prefixed UTF-16 path and its terminator, all
// zero-filled first. It carries the header key, so it wipes itself when it goes.
class MountRequestBuffer {
public:
    MountRequestBuffer(const std::u16string& path, char16_t letter, std::uint32_t flags);
    ~MountRequestBuffer();
    MountRequestBuffer(const MountRequestBuffer&) = delete;
    MountRequestBuffer& operator=(const MountRequestBuffer&) = delete;

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    void Wipe() noexcept;

private:
    std::vector<std::uint8_t> bytes_;
};

// The first 512 bytes of the image; a shorter file leaves the rest zero. Raises winapi_exception
// "Error opening image" (also when a mounted disk holds the file) or "Error reading disk header".
ImageHeaderBuffer ReadImageHeader(const std::filesystem::path& image);

// Whether the password bytes open the image's header; errors as ReadImageHeader.
bool CheckImagePassword(const std::filesystem::path& image, const std::uint8_t* password, std::uint32_t passwordLength);

// Unlocks the header with the password bytes and asks the driver to mount the image as a disk
// with the drive letter and mount flags; then announces the new drive. The path is made absolute
// first (the driver resolves it in its own working folder). A process other than root opens the
// image itself (read-write, or read-only for MOUNT_READ_ONLY), reads the header from that open
// file and passes it to the driver with the request: its own permissions decide what it mounts. Raises the errors of
// ReadImageHeader, std::logic_error "Wrong password" (nothing is sent to the driver) and winapi_exception
// "DeviceIoControl error" with the driver's refusal.
void MountImage(const std::uint8_t* password, std::uint32_t passwordLength, const std::filesystem::path& image,
                QXDriverControl& control, char16_t driveLetter, std::uint32_t flags);

// The driver's mounted disks in the order of its reply. Raises winapi_exception "DeviceIoControl
// error when querying count of mounted images" or "DeviceIoControl error when querying mounted
// images".
std::vector<MountedImage> ListMountedImages(QXDriverControl& control);

// Announces that the disk's drive goes and asks the driver to dismount it, by force if asked. A
// disk id that is not in the list does nothing. Raises the errors of ListMountedImages and
// winapi_exception "UnmountImage: DeviceIoControl failed".
void UnmountImage(QXDriverControl& control, std::int32_t diskId, bool force);
