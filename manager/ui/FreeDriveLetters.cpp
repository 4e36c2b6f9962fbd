/*
 * Lists the letters whose bit is clear in the system's drive mask.
 */
#include "manager/ui/FreeDriveLetters.h"

#include <cstdint>

#include "platform/system/LogicalDrives.h"

std::vector<char16_t> FreeDriveLetters()
{
    const std::uint32_t inUse = Platform::GetLogicalDrives();
    std::vector<char16_t> letters;
    // Bit 0 is A and bit 25 is Z: a mask of 0x4 leaves out only C.
    for (int i = 0; i < 26; ++i)
        if ((inUse & (1u << i)) == 0)
            letters.push_back(static_cast<char16_t>(u'A' + i));
    return letters;
}
