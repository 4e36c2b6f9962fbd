// The service control manager: a database of services under var/lib/quillon/services/ (one small
// text file per service), and the starting and stopping of the services' processes.
//
// Open the manager with an access mask, then create or open services through it; a Service
// starts, stops and deletes its service. Names of services compare without case. Access masks and
// constants carry the values the system's programs were written with.
//
// Only root may change the database: access beyond connecting, enumerating and querying (creating,
// starting, stopping, deleting, changing a service) is refused to other users with EACCES.
// Programs running at the same time take turns through a lock file (var/lib/quillon/services/.lock).
//
// Failures are reported as the system does: false (or a handle holding nothing) with the reason
// in errno:
//   EACCES     the access is not granted to this user, or the handle was opened without it
//   EBADF      the handle holds nothing
//   EINVAL     a bad name, path, type, database name or control code
//   ENOENT     no service of that name (or no database of that name)
//   EEXIST     creating a service whose name is already taken
//   EALREADY   starting a service that is running ("already running")
//   ESRCH      stopping a service that is not running
//   EBUSY      deleting a service that is running
//   EPERM      starting a disabled service
//   ETIMEDOUT  the service did not report its start, or did not exit after the stop, in time
//   EPROTO     the service ended its status pipe without a status
//   and for a failed start, the errno of the status that the service reported (ServiceStatusPipe.h)
//   or of starting its image (ENOENT, EACCES, ENOEXEC, ...).
#pragma once
#include "platform/system/Service.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Platform {

inline constexpr char SERVICES_ACTIVE_DATABASE[] = "ServicesActive";

// Generic and standard rights.
inline constexpr std::uint32_t GENERIC_READ = 0x80000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr std::uint32_t GENERIC_ALL = 0x10000000;
inline constexpr std::uint32_t DELETE = 0x00010000;
inline constexpr std::uint32_t READ_CONTROL = 0x00020000;
inline constexpr std::uint32_t WRITE_DAC = 0x00040000;
inline constexpr std::uint32_t WRITE_OWNER = 0x00080000;
inline constexpr std::uint32_t STANDARD_RIGHTS_REQUIRED = 0x000F0000;

// Rights on the manager.
inline constexpr std::uint32_t SC_MANAGER_CONNECT = 0x0001;
inline constexpr std::uint32_t SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr std::uint32_t SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr std::uint32_t SC_MANAGER_LOCK = 0x0008;
inline constexpr std::uint32_t SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
inline constexpr std::uint32_t SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
inline constexpr std::uint32_t SC_MANAGER_ALL_ACCESS = 0x000F003F;

// Service types, start types and error controls.
inline constexpr std::uint32_t SERVICE_KERNEL_DRIVER = 0x01;
inline constexpr std::uint32_t SERVICE_FILE_SYSTEM_DRIVER = 0x02;
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr std::uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x20;
inline constexpr std::uint32_t SERVICE_BOOT_START = 0;
inline constexpr std::uint32_t SERVICE_SYSTEM_START = 1;
inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t SERVICE_DISABLED = 4;
inline constexpr std::uint32_t SERVICE_ERROR_IGNORE = 0;
inline constexpr std::uint32_t SERVICE_ERROR_NORMAL = 1;
inline constexpr std::uint32_t SERVICE_ERROR_SEVERE = 2;
inline constexpr std::uint32_t SERVICE_ERROR_CRITICAL = 3;

// How a service is registered. Services run as root, the local system account; load-order
// groups, tags, dependencies and passwords do not exist here.
struct ServiceConfig {
    std::string name;        // 1 to 256 bytes; no '/', '\', control characters, no leading '.'
    std::string displayName; // empty: the name
    std::uint32_t serviceType = SERVICE_KERNEL_DRIVER;
    std::uint32_t startType = SERVICE_DEMAND_START;
    std::uint32_t errorControl = SERVICE_ERROR_NORMAL;
    std::filesystem::path imagePath; // absolute; run as "IMAGE --service NAME"
};

class ServiceManager {
public:
    ServiceManager() noexcept = default;
    // Opens the manager of this machine. The database is "ServicesActive" or empty (the same);
    // any other name fails with ENOENT. On failure the handle holds nothing and errno tells why.
    ServiceManager(std::string_view database, std::uint32_t desiredAccess);
    ~ServiceManager() = default;

    ServiceManager(ServiceManager&&) noexcept = default;
    ServiceManager& operator=(ServiceManager&&) noexcept = default;
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    bool IsOpen() const noexcept { return open_; }
    explicit operator bool() const noexcept { return open_; }
    std::uint32_t GrantedAccess() const noexcept { return granted_; }
    void Close() noexcept;

    // Registers a service (needs SC_MANAGER_CREATE_SERVICE) and returns a handle on it with the
    // desired access. Nothing is started.
    Service CreateService(const ServiceConfig& config, std::uint32_t desiredAccess);
    // Opens a registered service with the desired access.
    Service OpenService(std::string_view name, std::uint32_t desiredAccess);

private:
    bool open_ = false;
    std::filesystem::path root_;
    std::uint32_t granted_ = 0;
};

} // namespace Platform
