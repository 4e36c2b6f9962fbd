// The manager's exception for a failed system call: what failed, the system error code (errno)
// and the system's text for it, combined once into the text that what() returns.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

class winapi_exception : public std::exception {
public:
    // The code is the calling thread's last system error (errno), read before anything else runs.
    explicit winapi_exception(std::string_view message);
    winapi_exception(std::string_view message, std::uint32_t code);
    ~winapi_exception() override;

    // "[" message "] " system text " (" code ")", the system text ending in a line break;
    // the message alone when the system has no text for the code.
    const char* what() const noexcept override;

    const std::string& message() const noexcept { return message_; }
    std::uint32_t code() const noexcept { return code_; }

private:
    std::string message_;
    std::string text_;
    std::uint32_t code_;
};

namespace Platform {

// The system's text for an error code (C locale strerror text plus a line break), or an empty
// string when the C library knows no text for it.
std::string SystemErrorText(std::uint32_t code);

} // namespace Platform
