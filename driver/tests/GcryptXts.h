// XTS of IEEE 1619 by libgcrypt, the independent check of a V4 volume: data unit number =
// tweak base + unit (128-bit little-endian), keys = data key || tweak key from the image's
// decrypted header.
#pragma once
#include <cstdint>
#include <vector>

#include "testing/TestImage.h"

namespace DriverTest {

// Encrypts (or decrypts) whole 512-byte units of data, the first as unit `unit`.
std::vector<std::uint8_t> GcryptXts(const TestImage& image, std::uint64_t unit, const std::vector<std::uint8_t>& data,
                                    bool encrypt = true);

} // namespace DriverTest
