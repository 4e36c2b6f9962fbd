// A disk's size as the images page shows it: whole GB, MB or KB (sizes shifted right, no
// rounding up, no grouping), or the bytes followed by " Bytes" below 1024.
#pragma once
#include <cstdint>
#include <string>

std::string FormatSize(std::uint64_t size);
