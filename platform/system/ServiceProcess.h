// The processes of services: starting a service's image as a daemon and waiting for the status
// its entry reports (the protocol of ServiceStatusPipe.h), finding the process of a running
// service, and stopping it. Used by the service manager under its database lock; failures are
// false with errno set.
#pragma once
#include "platform/system/ServiceDatabase.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace Platform::Services {

// A process identified beyond its pid: the pid and its start time (in clock ticks after boot),
// so that a pid reused by another process is not taken for the service.
struct ServiceProcess {
    pid_t pid = 0;
    std::uint64_t startTime = 0;
};

// How long a start waits for the entry's status, and a stop (or the end of a failed start) for
// the process to exit. 30 seconds each unless changed (tests shorten them).
void SetServiceTimeouts(std::chrono::milliseconds start, std::chrono::milliseconds stop);

// The process of the service as its pid file records it, while that process still runs.
std::optional<ServiceProcess> FindRunning(const ServiceDatabase& database, std::string_view name);

// Runs "IMAGE --service NAME" as a daemon and waits for its status; on success records its pid.
// On failure nothing of the service is left running.
bool LaunchService(const ServiceDatabase& database, const ServiceConfig& config);

// Sends SIGTERM to the service's process and waits for it to exit; then drops the pid file.
bool StopService(const ServiceDatabase& database, std::string_view name, const ServiceProcess& process);

// Drops the pid file of a service whose process is gone.
void ForgetProcess(const ServiceDatabase& database, std::string_view name);

} // namespace Platform::Services
