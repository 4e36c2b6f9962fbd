// What a header that the password opens may still hold that no disk can be served from, and how
// long the image file is: so that a front end tells a damaged header or a cut file apart from a
// wrong password before the driver refuses it with a bare status.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

#include "manager/core/ImageHeaderBuffer.h"

enum class HeaderFault {
    None,
    Version,    // a version byte other than that of the layout the header is sealed in (V4 only)
    UnitSize,   // a V4 unit size other than the 512 bytes the I/O path counts in
    DataOffset, // a data area not on a 512-byte boundary, inside the header or beyond the file's end
};

struct HeaderFaultReport {
    HeaderFault fault = HeaderFault::None;
    std::uint64_t value = 0; // the version byte, unit size or data offset the header names

    bool operator==(const HeaderFaultReport&) const = default;
};

// Looks at a decrypted header sealed in the given layout (the trial that opened it, 1 = V3, 2 =
// V4) in an image of imageSize bytes, by the rules the driver applies when it mounts the image:
// the driver reads the header by its version byte, which only the V3 trial checks.
HeaderFaultReport FindHeaderFault(const ImageHeaderBuffer& decrypted, std::uint8_t layout, std::uint64_t imageSize);

// The length of the image (a file's size, a block device's length). Raises winapi_exception
// "Error opening image" as ReadImageHeader does.
std::uint64_t ReadImageSize(const std::filesystem::path& image);

// Unlocks the image's header with the password bytes and looks for those faults; empty when the
// password does not open it. Raises the errors of ReadImageHeader and ReadImageSize.
std::optional<HeaderFaultReport> CheckImageHeader(const std::filesystem::path& image, const std::uint8_t* password,
                                                  std::uint32_t passwordLength);
