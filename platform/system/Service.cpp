/*
 * Carries out start, stop, delete and query requests on one named service, within the rights
 * granted when the handle was made. The handle keeps no service state: each permitted request
 * opens the database under root_, takes its lock, reads the record afresh and looks for the
 * running process where it needs one. Changes ask for the exclusive lock, queries for a shared
 * one. Starting and stopping go through the service's systemd unit where that applies, and
 * otherwise act on the process directly.
 */
#include "platform/system/Service.h"

#include "platform/system/CallObserver.h"
#include "platform/system/ServiceDatabase.h"
#include "platform/system/ServiceManager.h"
#include "platform/system/ServiceProcess.h"
#include "platform/system/SystemdUnit.h"

#include <cerrno>

namespace Platform {

Service::Service(std::filesystem::path root, std::string name, std::uint32_t granted)
    : open_(true), root_(std::move(root)), name_(std::move(name)), granted_(granted)
{
}

// Nothing else needs releasing, as the database is opened per request; later requests fail with
// EBADF.
void Service::Close() noexcept
{
    open_ = false;
    granted_ = 0;
}

namespace {

// Checks that the handle is open and holds the right.
bool Allowed(bool open, std::uint32_t granted, std::uint32_t right)
{
    if (!open) {
        errno = EBADF;
        return false;
    }
    // One common bit is enough to pass, so callers ask for a single right at a time.
    if ((granted & right) == 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Takes the database lock and reads the service's record; errno tells why not.
bool LockAndRead(const Services::ServiceDatabase& database, bool exclusive, Services::DatabaseLock& lock,
                 const std::string& name, ServiceConfig& config)
{
    // The lock object belongs to the caller and so outlives this helper; the record is read only
    // once the lock is obtained.
    return database.Lock(exclusive, lock) && database.Read(name, config);
}

} // namespace

bool Service::Start()
{
    if (!Allowed(open_, granted_, SERVICE_START))
        return false;
    // Observers hear of a start once the rights check has passed, even if it fails further down.
    NotifyCall(ObservedCall::StartService, name_);
    const Services::ServiceDatabase database(root_);
    Services::DatabaseLock lock;
    ServiceConfig config;
    if (!LockAndRead(database, true, lock, name_, config))
        return false;
    // Tested before the running check, so a disabled service gives EPERM even while its process
    // runs.
    if (config.startType == SERVICE_DISABLED) {
        errno = EPERM;
        return false;
    }
    // The exclusive lock is still held for the launch below, so two starts do not both find
    // nothing running and launch twice.
    if (Services::FindRunning(database, name_)) {
        errno = EALREADY;
        return false;
    }
    // Under systemd, its unit runs the service (the daemon writes its own pid file there).
    if (const std::optional<std::string> unit = Services::SystemdUnitFor(root_, name_))
        return Services::SystemdStartUnit(*unit);
    return Services::LaunchService(database, config);
}

bool Service::Control(std::uint32_t control)
{
    if (control != SERVICE_CONTROL_STOP) {
        // A closed handle gives EBADF here too, as Allowed would report, whatever the control
        // code.
        errno = open_ ? EINVAL : EBADF;
        return false;
    }
    if (!Allowed(open_, granted_, SERVICE_STOP))
        return false;
    const Services::ServiceDatabase database(root_);
    Services::DatabaseLock lock;
    ServiceConfig config;
    if (!LockAndRead(database, true, lock, name_, config))
        return false;
    const std::optional<Services::ServiceProcess> process = Services::FindRunning(database, name_);
    // A service its systemd unit runs is stopped through the unit, so that systemd does not start
    // it again; one started otherwise (before the unit was installed, say) by its signal.
    if (const std::optional<std::string> unit = Services::SystemdUnitFor(root_, name_);
        unit && Services::SystemdUnitActive(*unit)) {
        // On failure the process record is left alone, since the service may still be running.
        if (!Services::SystemdStopUnit(*unit))
            return false;
        Services::ForgetProcess(database, name_);
        return true;
    }
    if (!process) {
        // Clears what a vanished process left behind. errno is set afterwards, so the cleanup
        // cannot change the reason the caller sees.
        Services::ForgetProcess(database, name_);
        errno = ESRCH;
        return false;
    }
    return Services::StopService(database, name_, *process);
}

bool Service::Delete()
{
    if (!Allowed(open_, granted_, DELETE))
        return false;
    const Services::ServiceDatabase database(root_);
    Services::DatabaseLock lock;
    ServiceConfig config;
    if (!LockAndRead(database, true, lock, name_, config))
        return false;
    // A running service must be stopped first: its record stays until no process is found.
    if (Services::FindRunning(database, name_)) {
        errno = EBUSY;
        return false;
    }
    Services::ForgetProcess(database, name_);
    return database.Remove(name_);
}

bool Service::QueryConfig(ServiceConfig& config) const
{
    if (!Allowed(open_, granted_, SERVICE_QUERY_CONFIG))
        return false;
    const Services::ServiceDatabase database(root_);
    Services::DatabaseLock lock;
    return LockAndRead(database, false, lock, name_, config);
}

// The record is read though its contents go unused: a service whose record cannot be read then
// fails instead of being reported as stopped.
bool Service::QueryStatus(ServiceStatus& status) const
{
    if (!Allowed(open_, granted_, SERVICE_QUERY_STATUS))
        return false;
    const Services::ServiceDatabase database(root_);
    Services::DatabaseLock lock;
    ServiceConfig config;
    if (!LockAndRead(database, false, lock, name_, config))
        return false;
    const std::optional<Services::ServiceProcess> process = Services::FindRunning(database, name_);
    // Only running and stopped are ever reported, with process id 0 for stopped.
    status.currentState = process ? SERVICE_RUNNING : SERVICE_STOPPED;
    status.processId = process ? process->pid : 0;
    return true;
}

} // namespace Platform
