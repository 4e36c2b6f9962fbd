#include "platform/system/LogicalDrives.h"

#include "platform/system/SystemRoot.h"

namespace Platform {

std::uint32_t GetLogicalDrives()
{
    std::string problem;
    const StateFolder links(SystemRoot(), "run/quillon/DosDevices", false, problem);
    std::uint32_t inUse = 0;
    if (!links)
        return inUse; // no namespace (yet), or one that cannot be trusted: no letter is known
    for (const auto& entry : links.Entries()) {
        const char letter = static_cast<char>(entry.name[0] & ~0x20); // upper case
        if (entry.name.size() == 2 && letter >= 'A' && letter <= 'Z' && entry.name[1] == ':')
            inUse |= 1u << (letter - 'A');
    }
    return inUse;
}

} // namespace Platform
