// The daemon's settings file, "etc/quillon/quillon40.conf" under the state root: which disks the
// driver dismounts by itself, and when. Read once at start; a line it does not understand stops
// the start, so that a typing error never leaves disks open that the administrator meant closed.
//
// Lines are "key = value"; blank lines and lines starting with '#' are skipped. Keys:
//   auto-dismount-idle             DURATION  default idle time of every new disk (none)
//   dismount-before-suspend        yes|no    dismount the disks before the machine sleeps (yes)
//   dismount-at-logout             yes|no    dismount a user's disks when their last session ends (yes)
//   force-dismount-before-suspend  yes|no    force what a plain dismount before sleeping left (no)
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Quillon {

inline constexpr std::string_view DAEMON_SETTINGS_FOLDER = "etc/quillon";
inline constexpr std::string_view DAEMON_SETTINGS_NAME = "quillon40.conf";

struct DaemonSettings {
    std::uint32_t autoDismountIdle = 0; // seconds; 0: none
    bool dismountBeforeSuspend = true;
    bool dismountAtLogout = true;
    bool forceDismountBeforeSuspend = false;
};

// Parses the file's text into settings (starting from the defaults). False with `problem` naming
// the line ("line 3: unknown key \"foo\"") on the first line it refuses.
bool ParseDaemonSettings(std::string_view text, DaemonSettings& settings, std::string& problem);

// Reads the file under root, if there is one, with the state tree's rules: its folders and the
// file itself are no symbolic links, owned by root and writable by nobody else. No file: the
// defaults. False with `problem` saying what is wrong and where.
bool LoadDaemonSettings(const std::filesystem::path& root, DaemonSettings& settings, std::string& problem);

} // namespace Quillon
