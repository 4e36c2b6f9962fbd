/*
 * Maps disk ids to the uids that mounted them, and turns a uid into a name for display.
 */
#include "manager/core/DiskOwners.h"

#include <cerrno>
#include <pwd.h>
#include <vector>

#include "manager/core/QXDriverControl.h"

std::map<std::int32_t, std::uint32_t> OwnersOf(QXDriverControl& control)
{
    std::map<std::int32_t, std::uint32_t> owners;
    try {
        for (const DiskOwner& owner : control.ListOwners())
            owners[static_cast<std::int32_t>(owner.diskId)] = owner.uid;
    } catch (const winapi_exception& error) {
        // These three codes are taken as a driver that keeps no owners, leaving the map empty.
        if (error.code() != EINVAL && error.code() != EOPNOTSUPP && error.code() != ENOSYS)
            throw;
    }
    return owners;
}

std::string UserName(std::uint32_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when no entry matches, leaving found null, so both are tested.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(uid);
}
