// The files of the service control manager under a root: the records of the services in
// var/lib/quillon/services/NAME, the lock file var/lib/quillon/services/.lock, and for each
// running service its pid file and log in var/log/quillon/ (NAME.pid, NAME.log).
//
// A record is a small text file of "Key=Value" lines: Type, Start, ErrorControl, ImagePath,
// DisplayName. It is replaced atomically (written aside, then renamed). Used by the service
// manager only; failures are false with errno set.
#pragma once
#include "platform/system/ScopedFd.h"
#include "platform/system/ServiceManager.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Platform::Services {

// Holds the database's lock file locked, shared or exclusive, until destroyed.
class DatabaseLock {
public:
    DatabaseLock() noexcept = default;

private:
    friend class ServiceDatabase;
    explicit DatabaseLock(ScopedFd fd) noexcept : fd_(std::move(fd)) {}
    ScopedFd fd_; // closing it drops the lock
};

class ServiceDatabase {
public:
    explicit ServiceDatabase(std::filesystem::path root);

    const std::filesystem::path& Root() const noexcept { return root_; }

    std::filesystem::path Folder() const;
    std::filesystem::path LogFolder() const;
    std::filesystem::path RecordPath(std::string_view name) const;
    std::filesystem::path PidPath(std::string_view name) const;
    std::filesystem::path LogPath(std::string_view name) const;

    // Makes the database and log folders (mode 0755) when they are missing. Fails with EPERM when
    // another user could change them or a folder above them up to the root (SystemRoot.h).
    bool CreateFolders() const;

    // Waits for the lock. A shared lock on a database that does not exist yet holds nothing and
    // succeeds; an exclusive one creates the folders first. Either fails with EPERM on folders
    // another user could change.
    bool Lock(bool exclusive, DatabaseLock& lock) const;

    // The registered name equal to name without regard to case (the exact name first).
    std::optional<std::string> Find(std::string_view name) const;

    bool Read(std::string_view registeredName, ServiceConfig& config) const;
    bool Write(const ServiceConfig& config) const;
    bool Remove(std::string_view registeredName) const;

private:
    std::filesystem::path root_;
};

bool ValidServiceName(std::string_view name);
// Checks a configuration before it is written: valid name, type, start type, error control; an
// absolute image path and a display name without control characters.
bool ValidServiceConfig(const ServiceConfig& config);

} // namespace Platform::Services
