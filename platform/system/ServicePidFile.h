// The pid file of a running service, var/log/quillon/NAME.pid under the root: "PID STARTTIME\n",
// the start time in clock ticks after boot (field 22 of /proc/PID/stat), so that a pid reused by
// another process is never taken for the service. Written by the service control manager for a
// service it started, and by the service itself when another manager (systemd) started it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace Platform {

inline constexpr std::string_view ServicePidFolder = "var/log/quillon";

struct ProcessStat {
    char state = '?';
    std::uint64_t startTime = 0;
};

// State and start time of a process from /proc/PID/stat.
std::optional<ProcessStat> ReadProcessStat(pid_t pid);

// Writes NAME.pid for the process (written aside, then renamed over the old one), in the folder
// opened through the checks of the state tree (SystemRoot.h). False with errno set.
bool WriteServicePidFile(const std::filesystem::path& root, std::string_view name, pid_t pid, std::uint64_t startTime);

// Removes NAME.pid when it still names pid (a later start's file is left alone).
void RemoveServicePidFile(const std::filesystem::path& root, std::string_view name, pid_t pid);

} // namespace Platform
