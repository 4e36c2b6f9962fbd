// A handle on one service of the service control manager (ServiceManager.h), made by
// ServiceManager::CreateService or ServiceManager::OpenService. Failures: false with errno set,
// the codes listed in ServiceManager.h.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace Platform {

struct ServiceConfig;
class ServiceManager;

// Rights on a service.
inline constexpr std::uint32_t SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr std::uint32_t SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr std::uint32_t SERVICE_QUERY_STATUS = 0x0004;
inline constexpr std::uint32_t SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr std::uint32_t SERVICE_START = 0x0010;
inline constexpr std::uint32_t SERVICE_STOP = 0x0020;
inline constexpr std::uint32_t SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr std::uint32_t SERVICE_INTERROGATE = 0x0080;
inline constexpr std::uint32_t SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr std::uint32_t SERVICE_ALL_ACCESS = 0x000F01FF;

// Controls and states.
inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;

struct ServiceStatus {
    std::uint32_t currentState = SERVICE_STOPPED;
    pid_t processId = 0; // 0 when stopped
};

class Service {
public:
    Service() noexcept = default;
    ~Service() = default;

    Service(Service&&) noexcept = default;
    Service& operator=(Service&&) noexcept = default;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    bool IsOpen() const noexcept { return open_; }
    explicit operator bool() const noexcept { return open_; }
    // The service's name as registered (its case may differ from the name it was opened with).
    const std::string& Name() const noexcept { return name_; }
    std::uint32_t GrantedAccess() const noexcept { return granted_; }
    void Close() noexcept;

    // Starts the service without arguments (needs SERVICE_START) and waits until its entry has
    // reported its status through the status pipe (ServiceStatusPipe.h).
    bool Start();
    // Sends a control; only SERVICE_CONTROL_STOP exists (needs SERVICE_STOP): SIGTERM to the
    // service's process, then a wait for its exit.
    bool Control(std::uint32_t control);
    // Removes the service from the database (needs DELETE); a running service is not removed.
    bool Delete();

    bool QueryConfig(ServiceConfig& config) const; // needs SERVICE_QUERY_CONFIG
    bool QueryStatus(ServiceStatus& status) const; // needs SERVICE_QUERY_STATUS

private:
    friend class ServiceManager;
    Service(std::filesystem::path root, std::string name, std::uint32_t granted);

    bool open_ = false;
    std::filesystem::path root_;
    std::string name_;
    std::uint32_t granted_ = 0;
};

} // namespace Platform
