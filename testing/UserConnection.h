// A connection to the daemon's control socket made by a throwaway user, so that the daemon sees
// the user's identity in its peer credentials.
#pragma once
#include <filesystem>
#include <memory>

#include "testing/DaemonClient.h"
#include "testing/TestUsers.h"

namespace DriverTest {

// Connects in a forked child that has become the user and hands the connection back to this
// process; its open status tells whether the user was admitted. Null when it could not be made.
std::unique_ptr<ControlClient> ConnectAs(const TestUser& user, const std::filesystem::path& socket);

} // namespace DriverTest
