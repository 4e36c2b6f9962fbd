// A handle on a device of the driver, opened by its user-mode name "\\.\NAME".
//
// "\\.\NAME" is the link run/quillon/DosDevices/NAME under the system root (object names compare
// without case); behind it the device is a Unix stream socket. Opening connects and reads the
// device's 32-bit open status (0, or a failure status such as STATUS_ACCESS_DENIED when another
// handle is open). Then each request is one exchange, all numbers little-endian:
//
//   request: code (u32), input length (u32), output capacity (u32), input bytes
//   answer:  status (u32), byte count (u32), then byte-count output bytes when the status is a
//            success or a warning (below 0xC0000000), nothing for an error
//
// Failures are reported as the system does: false (or a handle holding nothing) with the reason in
// errno, so that callers throw winapi_exception with their own message.
//   ENOENT    no such device: no link of that name, or nothing listening behind it (a stale socket)
//   EINVAL    the name is not of the form "\\.\NAME"
//   EACCES    the device refused the open (InUse() tells when that was because another handle is
//             open), or the process serving it is neither root nor this user
//   ENODEV    the name is not a device (not a socket), or the device went away during an exchange
//   EPROTO    the device broke the framing (an answer longer than the output capacity)
//   ETIMEDOUT an open given a time to be answered in was not (a stopped server's socket still
//             takes connections into its backlog, and nobody answers them)
//   otherwise the errno of the request's failure status (NtStatusToErrno); for a warning such as
//   STATUS_BUFFER_OVERFLOW (EOVERFLOW, "more data") the output holds bytesReturned bytes.
// After ENODEV or EPROTO from a request the handle holds nothing.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/system/ScopedFd.h"

namespace Platform {

class DeviceHandle {
public:
    DeviceHandle() noexcept = default;
    // Opens the device; on failure the handle holds nothing and errno tells why.
    explicit DeviceHandle(std::string_view name);
    // Opens the device, failing with ETIMEDOUT when it has not taken the connection and answered
    // the open within `answerWithin`. Requests on the handle are not bounded: a dismount may
    // rightly take long.
    DeviceHandle(std::string_view name, std::chrono::milliseconds answerWithin);
    ~DeviceHandle();

    DeviceHandle(DeviceHandle&& other) noexcept;
    DeviceHandle& operator=(DeviceHandle&& other) noexcept;
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;

    bool IsOpen() const noexcept { return fd_.Get() >= 0; }
    // After a failed open: the device, which admits one handle at a time, refused because another
    // handle is open (STATUS_ACCESS_DENIED from a device that serves this user), so a later open
    // may succeed.
    bool InUse() const noexcept { return inUse_; }
    explicit operator bool() const noexcept { return IsOpen(); }

    // Closes the handle; errno is left as it was.
    void Close() noexcept;

    // One synchronous device-control request. True on success (success or informational status)
    // with bytesReturned bytes written to output; false with errno set. bytesReturned is the
    // device's byte count: the bytes copied for a warning, the size the request needed for an
    // error, 0 when the exchange itself failed. Requests from several threads take turns.
    bool Control(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                 std::uint32_t outputCapacity, std::uint32_t& bytesReturned) noexcept;

private:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;
    void Open(std::string_view name, const Deadline& deadline);
    void CloseLocked() noexcept;

    ScopedFd fd_;
    bool inUse_ = false;
    std::unique_ptr<std::mutex> mutex_;
};

} // namespace Platform
