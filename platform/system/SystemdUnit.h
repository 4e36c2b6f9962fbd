// A service's systemd unit, where systemd is the init system: the service control manager starts
// and stops the service through it (systemctl), so that the daemon lives in the unit's control
// group, outlives the session that asked for it, and is not restarted by systemd after a stop.
// Elsewhere (containers, CI machines, private system roots) the manager starts the daemon itself.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Platform::Services {

// The unit of the service: the service's name in lower case with ".service" ("Quillon40" is
// "quillon40.service"), when systemd runs as init (/run/systemd/system exists), the system root
// is "/" (a private root is never systemd's), and systemd has the unit loaded.
std::optional<std::string> SystemdUnitFor(const std::filesystem::path& root, std::string_view name);

// Whether systemd runs the unit now (systemctl is-active).
bool SystemdUnitActive(const std::string& unit);

// "systemctl start" or "systemctl stop" on the unit, waiting for the job; false with errno set
// (EIO when systemctl failed, its reason on standard error).
bool SystemdStartUnit(const std::string& unit);
bool SystemdStopUnit(const std::string& unit);

} // namespace Platform::Services
