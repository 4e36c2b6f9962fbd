// The drive letters in use: bit i set for letter 'A' + i. A letter is in use when the kernel
// namespace under the system root holds its link ("L:", any case), whatever it points to.
#pragma once
#include <cstdint>

namespace Platform {

std::uint32_t GetLogicalDrives();

} // namespace Platform
