// Who mounted each disk, for the listings of both managers: the driver's owner records by disk
// id, and a uid as a user's name.
#pragma once
#include <cstdint>
#include <map>
#include <string>

class QXDriverControl;

// The uid that mounted each disk, by disk id; empty from a driver that does not keep owners.
// Other errors of the request reach the caller.
std::map<std::int32_t, std::uint32_t> OwnersOf(QXDriverControl& control);

// A user's name, or the uid where the user database has none.
std::string UserName(std::uint32_t uid);
