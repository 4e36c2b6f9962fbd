/*
 * Checks the preconditions in a fixed order and returns the first one missing as a test's skip
 * message; nullopt means that all are met.
 */
#include "testing/DriverAvailability.h"

#include <unistd.h>

#include <filesystem>

namespace QuillonTest {

namespace {

bool IsRoot() { return ::geteuid() == 0; }
// The daemon both reads requests from this device and writes answers to it, so both rights are
// asked for.
bool HasFuse() { return ::access("/dev/fuse", R_OK | W_OK) == 0; }
const char* const NO_FUSE = "the driver needs FUSE (/dev/fuse), which this machine lacks";

} // namespace

std::optional<std::string> FuseUnavailableReason()
{
    if (!IsRoot())
        return "needs root to mount FUSE file systems";
    if (!HasFuse())
        return NO_FUSE;
    return std::nullopt;
}

std::optional<std::string> DriverUnavailableReason(const std::string& program)
{
    if (!IsRoot())
        return "starting the driver's service needs root";
    if (program.empty() || !std::filesystem::exists(program))
        return "the driver's program quillon40 is not part of this build";
    if (!HasFuse())
        return NO_FUSE;
    return std::nullopt;
}

} // namespace QuillonTest
