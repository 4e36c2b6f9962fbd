// The service's side of systemd's readiness protocol: a datagram of "KEY=VALUE" lines sent to the
// socket named by NOTIFY_SOCKET (a path, or an abstract name beginning with '@'). A service of
// Type=notify sends READY=1 once it serves, and STOPPING=1 when it begins to stop.
#pragma once

namespace Platform {

// True when systemd started this process with a notification socket.
bool ServiceNotifySocketGiven() noexcept;

// Sends the state (for instance "READY=1") to NOTIFY_SOCKET; false when there is none or the
// datagram could not be sent.
bool NotifyServiceManager(const char* state) noexcept;

} // namespace Platform
