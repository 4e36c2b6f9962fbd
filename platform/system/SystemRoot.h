// Where the system-wide state lives. QUILLON_ROOT (default "/") prefixes every system-wide path,
// so that a test or a demo runs in a private tree.
#pragma once
#include <filesystem>
#include <string_view>

namespace Platform {

// The root as an absolute path, read from the environment at each call.
std::filesystem::path SystemRoot();

// A path under the root, for instance SystemPath("run/quillon/DosDevices").
std::filesystem::path SystemPath(std::string_view relative);

} // namespace Platform
