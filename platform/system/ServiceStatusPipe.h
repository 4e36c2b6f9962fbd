// The status pipe between the service control manager and a service it starts.
//
// The manager starts a service as "IMAGE --service NAME", in its own session, with standard input
// from /dev/null, standard output and error appended to var/log/quillon/NAME.log, QUILLON_ROOT set
// to the manager's root, and QUILLON_SERVICE_STATUS_FD holding the decimal number of an inherited
// file descriptor: the write end of a pipe. No other descriptor is inherited.
//
// When its entry routine has run, the service writes one 32-bit little-endian status (an NTSTATUS)
// to that descriptor and closes it:
//   - a success or informational status (below 0x80000000): the service runs, the start succeeds;
//   - any other status: the entry failed and the service exits at once; the start fails with the
//     errno of the status (NtStatusToErrno), after the manager has seen the process end (it kills
//     a failed service that lingers).
// The start fails with EPROTO when the descriptor is closed before four bytes arrived (the service
// died or exited without reporting), and with ETIMEDOUT when no status comes within the start
// timeout; the service is then killed.
//
// A running service is stopped with SIGTERM; it unloads and exits, and the stop waits for that.
#pragma once
#include <cstdint>

namespace Platform {

inline constexpr char ServiceStatusFdVariable[] = "QUILLON_SERVICE_STATUS_FD";
inline constexpr char ServiceArgument[] = "--service";

// Takes the status descriptor from the environment (removing the variable) and marks it
// close-on-exec, so that programs the service runs do not inherit it. Call it first thing in
// main, before any thread starts. False when the process was not started by the service manager.
bool ClaimServiceStatusPipe() noexcept;

// Reports the entry's status and closes the pipe (claiming it first if that was not done). Only
// the first report counts. False when there is no pipe (not started as a service, or already
// reported) or the status could not be written.
bool ReportServiceStatus(std::uint32_t status) noexcept;

} // namespace Platform
