// Whether this machine can run the driver: root, FUSE, and the driver's program in the build.
// Tests that need them skip with the reason given here.
#pragma once
#include <optional>
#include <string>

namespace QuillonTest {

// Why this process cannot mount FUSE file systems (it needs root and /dev/fuse), or nothing.
std::optional<std::string> FuseUnavailableReason();

// Why the driver's program cannot be started here, or nothing: it needs root, the program
// (program: QUILLON40_PROGRAM of the test, empty where the build has none) and /dev/fuse.
std::optional<std::string> DriverUnavailableReason(const std::string& program);

} // namespace QuillonTest
