/*
 * Picks the largest unit that fits and drops the remainder: 1536 gives "1KB", 1023 gives "1023
 * Bytes".
 */
#include "manager/core/FormatSize.h"

std::string FormatSize(std::uint64_t size)
{
    if (size >= (1ull << 30))
        return std::to_string(size >> 30) + "GB";
    if (size >= (1ull << 20))
        return std::to_string(size >> 20) + "MB";
    if (size >= (1ull << 10))
        return std::to_string(size >> 10) + "KB";
    return std::to_string(size) + " Bytes";
}
