/*
 * Decides who may open the service manager and its services, and hands out Service handles.
 * Opening the manager turns the desired mask into specific rights and stores them with the system
 * root; CreateService and OpenService then work only on an open manager. Each builds a
 * ServiceDatabase on that root and holds its lock until it returns. Failures yield an empty handle
 * with errno set.
 */
#include "platform/system/ServiceManager.h"

#include "platform/system/CallObserver.h"
#include "platform/system/ServiceDatabase.h"
#include "platform/system/SystemRoot.h"

#include <cerrno>
#include <strings.h>
#include <unistd.h>

namespace Platform {

namespace {

// What a user other than root may hold on the manager: connect, enumerate, query.
constexpr std::uint32_t UnprivilegedManagerAccess =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
constexpr std::uint32_t ManagerRights = SC_MANAGER_ALL_ACCESS | WRITE_DAC | WRITE_OWNER;

// Replaces generic rights by the manager's specific ones. Bits outside ManagerRights are dropped
// without an error, and the right to connect is added even to a mask of 0.
std::uint32_t MapManagerAccess(std::uint32_t desired)
{
    std::uint32_t granted = desired & ManagerRights;
    if ((desired & GENERIC_READ) != 0)
        granted |= READ_CONTROL | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
    if ((desired & GENERIC_WRITE) != 0)
        granted |= READ_CONTROL | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
    if ((desired & GENERIC_EXECUTE) != 0)
        granted |= READ_CONTROL | SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
    if ((desired & GENERIC_ALL) != 0)
        granted |= SC_MANAGER_ALL_ACCESS;
    return granted | SC_MANAGER_CONNECT;
}

// What a user other than root may hold on a service: query it and interrogate it.
constexpr std::uint32_t UnprivilegedServiceAccess = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                                    SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                                    SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;
constexpr std::uint32_t ServiceRights = SERVICE_ALL_ACCESS | WRITE_DAC | WRITE_OWNER;

// Works like MapManagerAccess but adds no right of its own, so a mask of 0 gives a handle without
// rights.
std::uint32_t MapServiceAccess(std::uint32_t desired)
{
    std::uint32_t granted = desired & ServiceRights;
    if ((desired & GENERIC_READ) != 0)
        granted |= READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
                   SERVICE_ENUMERATE_DEPENDENTS;
    if ((desired & GENERIC_WRITE) != 0)
        granted |= READ_CONTROL | SERVICE_CHANGE_CONFIG;
    if ((desired & GENERIC_EXECUTE) != 0)
        granted |= READ_CONTROL | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
    if ((desired & GENERIC_ALL) != 0)
        granted |= SERVICE_ALL_ACCESS;
    return granted;
}

bool IsRoot() { return geteuid() == 0; }

} // namespace

ServiceManager::ServiceManager(std::string_view database, std::uint32_t desiredAccess)
{
    NotifyCall(ObservedCall::OpenServiceManager, database);
    // The length is compared first because a string_view need not end in a zero byte and
    // strncasecmp alone would accept a mere prefix such as "Services".
    if (!database.empty() && (database.size() != sizeof(SERVICES_ACTIVE_DATABASE) - 1 ||
                              strncasecmp(database.data(), SERVICES_ACTIVE_DATABASE, database.size()) != 0)) {
        errno = ENOENT;
        return;
    }
    const std::uint32_t granted = MapManagerAccess(desiredAccess);
    // A request that goes too far is refused whole, not trimmed. For a user other than root,
    // GENERIC_READ maps to 0x20015 and passes, while GENERIC_EXECUTE brings SC_MANAGER_LOCK and
    // fails.
    if (!IsRoot() && (granted & ~UnprivilegedManagerAccess) != 0) {
        errno = EACCES;
        return;
    }
    root_ = SystemRoot();
    granted_ = granted;
    open_ = true;
}

void ServiceManager::Close() noexcept
{
    // root_ keeps its value; the open_ test at the start of the other methods is what stops
    // further use.
    open_ = false;
    granted_ = 0;
}

Service ServiceManager::CreateService(const ServiceConfig& config, std::uint32_t desiredAccess)
{
    if (!open_) {
        errno = EBADF;
        return {};
    }
    // Root is not checked again: the constructor grants this right to root alone. For the same
    // reason the new handle below gets its mapped access without the test that OpenService makes.
    if ((granted_ & SC_MANAGER_CREATE_SERVICE) == 0) {
        errno = EACCES;
        return {};
    }
    ServiceConfig record = config;
    if (record.displayName.empty())
        record.displayName = record.name;
    if (!Services::ValidServiceConfig(record)) {
        errno = EINVAL;
        return {};
    }
    const Services::ServiceDatabase database(root_);
    Services::DatabaseLock lock;
    // The exclusive lock spans both Find and Write; otherwise two programs could each find the
    // name free and both register it.
    if (!database.Lock(true, lock))
        return {};
    // Find ignores case, so an existing "Spooler" also blocks "SPOOLER".
    if (database.Find(record.name)) {
        errno = EEXIST;
        return {};
    }
    if (!database.Write(record))
        return {};
    return Service(root_, record.name, MapServiceAccess(desiredAccess));
}

Service ServiceManager::OpenService(std::string_view name, std::uint32_t desiredAccess)
{
    if (!open_) {
        errno = EBADF;
        return {};
    }
    if (!Services::ValidServiceName(name)) {
        errno = EINVAL;
        return {};
    }
    const Services::ServiceDatabase database(root_);
    Services::DatabaseLock lock;
    if (!database.Lock(false, lock))
        return {};
    const std::optional<std::string> registered = database.Find(name);
    if (!registered)
        return {};
    const std::uint32_t granted = MapServiceAccess(desiredAccess);
    // This comes after the lookup, so an unknown name gives ENOENT even when the access asked for
    // would be refused.
    if (!IsRoot() && (granted & ~UnprivilegedServiceAccess) != 0) {
        errno = EACCES;
        return {};
    }
    // The handle carries the registered spelling, since the paths of the service's files are built
    // from it.
    return Service(root_, *registered, granted);
}

} // namespace Platform
