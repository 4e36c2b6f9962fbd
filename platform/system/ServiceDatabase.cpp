/*
 * Keeps service records as text files and guards them with a lock file. Find, Read, Write and
 * Remove do not take the lock themselves, so a caller holds a DatabaseLock across them; Find turns
 * a requested name into its registered spelling, which Read and Remove expect. Write and Read both
 * pass the configuration through ValidServiceConfig, so a record that breaks its rules is neither
 * stored nor returned. The root is the only state, so objects made for the same root work on the
 * same files.
 */
#include "platform/system/ServiceDatabase.h"

#include "platform/system/SystemRoot.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Platform::Services {

namespace {

constexpr std::string_view DatabaseFolder = "var/lib/quillon/services";
constexpr std::string_view LogFolderPath = "var/log/quillon";
// The leading '.' keeps the lock file apart from the records: ValidServiceName refuses such names
// and Find skips such entries.
constexpr std::string_view LockName = ".lock";
constexpr std::size_t MaxNameLength = 256;
// Read accepts a record of exactly 65536 bytes and fails with EFBIG beyond that, which bounds the
// memory a bad file can take.
constexpr std::size_t MaxRecordSize = 64 * 1024;

bool HasControlCharacter(std::string_view text)
{
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, compare below 0x20
        // and pass for a control character; the cast prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

// Opens (with create, makes) a folder of the database only when no other user can change it or
// anything above it up to the root (see SystemRoot.h). A missing folder without create is fine.
bool TrustFolder(const std::filesystem::path& root, std::string_view folder, bool create)
{
    std::string problem;
    // The descriptor serves this check alone and is closed at once; later steps reach the folder
    // again by its path.
    if (ScopedFd(OpenStateFolder(root, folder, create, problem)).Get() >= 0)
        return true;
    // ENOENT is not enough by itself: a failure that OpenStateFolder described in problem stays a
    // failure whatever errno holds.
    return !create && problem.empty() && errno == ENOENT;
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    // write may take fewer bytes than asked, so each round continues at done; an interrupted call
    // is repeated with nothing lost.
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool ParseNumber(std::string_view text, std::uint32_t& value)
{
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: "16" gives 16, while "16x" stops early, and "", "-1" and
    // "4294967296" make from_chars report an error.
    return error == std::errc{} && rest == text.data() + text.size();
}

} // namespace

bool ValidServiceName(std::string_view name)
{
    // The name becomes a file name as it stands. Refusing a leading '.' rules out ".", ".." and
    // the lock file, and refusing '/' below keeps the path inside the folder.
    if (name.empty() || name.size() > MaxNameLength || name.front() == '.')
        return false;
    if (HasControlCharacter(name))
        return false;
    return name.find_first_of("/\\") == std::string_view::npos;
}

bool ValidServiceConfig(const ServiceConfig& config)
{
    if (!ValidServiceName(config.name))
        return false;
    // Display name and image path each fill one line of the record, so a newline in either would
    // start a line that Read takes for another key.
    if (config.displayName.size() > MaxNameLength || HasControlCharacter(config.displayName))
        return false;
    switch (config.serviceType) {
    case SERVICE_KERNEL_DRIVER:
    case SERVICE_FILE_SYSTEM_DRIVER:
    case SERVICE_WIN32_OWN_PROCESS:
    case SERVICE_WIN32_SHARE_PROCESS:
        break;
    default:
        return false;
    }
    // Both values are unsigned and their ranges begin at 0, so an upper bound is enough: start
    // types 0 to 4, error controls 0 to 3.
    if (config.startType > SERVICE_DISABLED || config.errorControl > SERVICE_ERROR_CRITICAL)
        return false;
    const std::string& image = config.imagePath.native();
    return config.imagePath.is_absolute() && image.size() < PATH_MAX && !HasControlCharacter(image);
}

ServiceDatabase::ServiceDatabase(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path ServiceDatabase::Folder() const { return root_ / DatabaseFolder; }
std::filesystem::path ServiceDatabase::LogFolder() const { return root_ / LogFolderPath; }

std::filesystem::path ServiceDatabase::RecordPath(std::string_view name) const { return Folder() / name; }

std::filesystem::path ServiceDatabase::PidPath(std::string_view name) const
{
    return LogFolder() / (std::string(name) + ".pid");
}

std::filesystem::path ServiceDatabase::LogPath(std::string_view name) const
{
    return LogFolder() / (std::string(name) + ".log");
}

bool ServiceDatabase::CreateFolders() const
{
    // The caller's umask could strip bits from the folders' mode, so a known one is set while they
    // are made. It belongs to the whole process and is put back on success and failure alike, with
    // errno kept for the caller.
    const mode_t previous = umask(022);
    const bool made = TrustFolder(root_, DatabaseFolder, true) && TrustFolder(root_, LogFolderPath, true);
    const int error = errno;
    umask(previous);
    errno = error;
    return made;
}

bool ServiceDatabase::Lock(bool exclusive, DatabaseLock& lock) const
{
    // Lets go of a lock the caller's object still holds. flock treats two separate opens of the
    // file as rivals even within one process, so waiting while holding the old one could block
    // forever.
    lock = DatabaseLock();
    if (exclusive ? !CreateFolders()
                  : !TrustFolder(root_, DatabaseFolder, false) || !TrustFolder(root_, LogFolderPath, false))
        return false;
    const std::filesystem::path path = Folder() / LockName;
    // Only the exclusive side creates the file. The shared side opens it read-only, which a user
    // without write permission on it can do.
    ScopedFd fd(exclusive ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)
                          : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0) {
        // Nothing to guard while the database does not exist.
        if (!exclusive && errno == ENOENT)
            return true;
        return false;
    }
    while (flock(fd.Get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR)
            return false; // closed keeping errno
    }
    lock = DatabaseLock(std::move(fd));
    return true;
}

std::optional<std::string> ServiceDatabase::Find(std::string_view name) const
{
    if (!ValidServiceName(name)) {
        errno = EINVAL;
        return std::nullopt;
    }
    const std::string wanted(name);
    struct stat info {};
    // lstat does not follow links, so a symbolic link under the exact name is not accepted here as
    // a record.
    if (lstat(RecordPath(wanted).c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return wanted;
    DIR* folder = opendir(Folder().c_str());
    if (folder == nullptr) {
        errno = ENOENT;
        return std::nullopt;
    }
    std::optional<std::string> found;
    while (const dirent* entry = readdir(folder)) {
        // With "Spooler" registered, a request for "SPOOLER" misses the exact check and matches
        // here, and the result is "Spooler", the spelling that the record's path needs.
        if (entry->d_name[0] != '.' && strcasecmp(entry->d_name, wanted.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    closedir(folder);
    if (!found)
        errno = ENOENT;
    return found;
}

bool ServiceDatabase::Read(std::string_view registeredName, ServiceConfig& config) const
{
    ScopedFd fd(::open(RecordPath(registeredName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0)
        return false;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > MaxRecordSize) {
            errno = EFBIG;
            return false;
        }
    }
    fd.Reset();

    // Parsing fills a local copy, so config stays untouched when the record turns out to be
    // damaged. The name comes from the file name, not from a line in the file.
    ServiceConfig read;
    read.name = std::string(registeredName);
    bool hasType = false, hasStart = false, hasErrorControl = false, hasImage = false;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The first '=' splits the line, so "ImagePath=/opt/a=b" keeps "/opt/a=b" as its value.
        // Lines without '=' and unknown keys are passed over.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        // A repeated key replaces the earlier one, including its outcome: "Start=3" followed by
        // "Start=x" leaves hasStart false.
        if (key == "Type")
            hasType = ParseNumber(value, read.serviceType);
        else if (key == "Start")
            hasStart = ParseNumber(value, read.startType);
        else if (key == "ErrorControl")
            hasErrorControl = ParseNumber(value, read.errorControl);
        else if (key == "ImagePath") {
            read.imagePath = std::string(value);
            hasImage = true;
        } else if (key == "DisplayName")
            read.displayName = std::string(value);
    }
    // DisplayName is the one key that may be missing; it then stays empty, which
    // ValidServiceConfig allows.
    if (!hasType || !hasStart || !hasErrorControl || !hasImage || !ValidServiceConfig(read)) {
        errno = EIO; // a damaged record
        return false;
    }
    config = std::move(read);
    return true;
}

bool ServiceDatabase::Write(const ServiceConfig& config) const
{
    if (!ValidServiceConfig(config)) {
        errno = EINVAL;
        return false;
    }
    std::string text;
    text += "Type=" + std::to_string(config.serviceType) + "\n";
    text += "Start=" + std::to_string(config.startType) + "\n";
    text += "ErrorControl=" + std::to_string(config.errorControl) + "\n";
    text += "ImagePath=" + config.imagePath.native() + "\n";
    text += "DisplayName=" + (config.displayName.empty() ? config.name : config.displayName) + "\n";

    // Names of records never begin with '.', so the file written aside cannot be taken for one.
    const std::filesystem::path aside = Folder() / ("." + config.name + ".new");
    ::unlink(aside.c_str());
    // O_EXCL insists on a new file, so a leftover from an interrupted write has to be unlinked
    // first. The name aside is fixed for each service, so two writers of one service must be kept
    // apart by the exclusive lock.
    ScopedFd fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.Get() < 0)
        return false;
    // fchmod sets the mode regardless of the umask. The data is synced before the rename so that a
    // crash cannot leave the final name on an incompletely stored record.
    if (fchmod(fd.Get(), 0644) != 0 || !WriteAll(fd.Get(), text) || fsync(fd.Get()) != 0) {
        fd.Reset(); // keeps errno
        const int saved = errno;
        ::unlink(aside.c_str());
        errno = saved;
        return false;
    }
    fd.Reset();
    if (::rename(aside.c_str(), RecordPath(config.name).c_str()) != 0) {
        const int saved = errno;
        ::unlink(aside.c_str());
        errno = saved;
        return false;
    }
    // Syncing the folder makes the rename itself durable. The new record is already in place by
    // now, so a failure here does not change the result.
    const ScopedFd folder(::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        fsync(folder.Get());
    return true;
}

bool ServiceDatabase::Remove(std::string_view registeredName) const
{
    // Neither the lock nor a running process is checked here; both are up to the caller.
    return ::unlink(RecordPath(registeredName).c_str()) == 0;
}

} // namespace Platform::Services
