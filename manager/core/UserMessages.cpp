/*
 * Turns driver errors, mounted-image records and file facts into the wording a user reads; the
 * functions return strings and print nothing themselves. Driver failures are sorted by errno
 * value, with the service state consulted when the device is absent. For an image that is busy,
 * the list of mounted images is searched for a drive letter, which the in-use message can then
 * name. No state is kept between calls, so the answers reflect the system at the moment of asking.
 */
#include "manager/core/UserMessages.h"

#include <cerrno>
#include <ctime>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "manager/core/DriverServiceAdvice.h"
#include "manager/core/HeaderMaintenance.h"
#include "manager/core/QXDriverControl.h"

namespace {

std::string Drive(char letter) { return std::string(1, letter) + ":"; }

std::string FileDate(const std::filesystem::path& path)
{
    // Modification time in local time; a failure at any step yields "unknown date", so the summary
    // can still be built.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return "unknown date";
    std::tm local{};
    char text[32] = {};
    if (::localtime_r(&info.st_mtime, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0)
        return "unknown date";
    return text;
}

} // namespace

std::string SingleLine(std::string text)
{
    // Joins a parenthesised continuation to its line: "failed\n (code 5)" becomes "failed (code
    // 5)". Other inner newlines stay.
    for (std::size_t at = text.find("\n ("); at != std::string::npos; at = text.find("\n (", at))
        text.erase(at, 1);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::string DriverUnavailableMessage(const winapi_exception& error, bool startTried)
{
    const bool root = ::geteuid() == 0;
    if (error.code() == EACCES || error.code() == EPERM)
        return root ? std::string("The driver refused this program") : NotAllowedMessage();
    // Registration is tested first, because advice about starting makes sense only for a service
    // that exists.
    if (error.code() == ENOENT) {
        // Only root registers and starts services: a user is told the command to have run.
        if (!DriverServiceRegistered())
            return ServiceNotRegisteredMessage();
        return startTried ? ServiceDidNotStartMessage() : ServiceNotRunningMessage();
    }
    // Empty means the code has no special advice here, so callers must handle an empty string.
    return {};
}

bool DriverStopped(const std::exception& error)
{
    // The pointer form of the cast gives null for other exception types instead of throwing.
    const auto* failure = dynamic_cast<const winapi_exception*>(&error);
    return failure != nullptr && failure->code() == ENODEV;
}

std::string ImageFilePath(const MountedImage& image)
{
    constexpr std::string_view prefix = "\\??\\";
    std::string_view path = image.path;
    if (path.starts_with(prefix))
        path.remove_prefix(prefix.size());
    return std::string(path);
}

std::optional<char> MountedLetterOf(QXDriverControl& control, const std::filesystem::path& image)
{
    std::error_code error;
    for (const MountedImage& mounted : ListMountedImages(control)) {
        const std::filesystem::path path = ImageFilePath(mounted);
        // Equal spelling matches without touching the disk; equivalent() also catches links and
        // relative paths. With the error code it returns false instead of throwing, so the search
        // goes on. The A to Z test keeps the narrowing to char lossless.
        if ((path == image || std::filesystem::equivalent(path, image, error)) && mounted.driveLetter >= u'A' &&
            mounted.driveLetter <= u'Z')
            return static_cast<char>(mounted.driveLetter);
    }
    return std::nullopt;
}

std::string ImageInUseMessage(const std::filesystem::path& image, std::optional<char> letter)
{
    if (letter)
        return image.string() + " is already mounted on " + Drive(*letter);
    return image.string() + " is mounted, or in use by another program";
}

std::string LetterInUseMessage(char letter) { return "Drive letter " + Drive(letter) + " is already in use"; }

std::string DiskInUseMessage(char letter, const std::vector<std::string>& holders, std::string_view remedy)
{
    std::string who;
    // The separator precedes each name but the first: "a" and "b" give "a, b".
    for (const std::string& holder : holders)
        who += (who.empty() ? "" : ", ") + holder;
    std::string text = Drive(letter) + " is in use by " + (who.empty() ? std::string("another program") : who);
    if (!remedy.empty())
        text += "; " + std::string(remedy);
    return text;
}

std::string RestoreHeaderSummary(const std::filesystem::path& image, const std::filesystem::path& backup)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(backup, error);
    // Must come before the size test, as a failed file_size returns the largest value, not a real
    // length.
    if (error)
        throw winapi_exception(TEXT_UNABLE_TO_OPEN_BACKUP_FILE, static_cast<std::uint32_t>(error.value()));
    if (size != HEADER_BACKUP_V3_SIZE && size != HEADER_BACKUP_V4_SIZE)
        throw std::runtime_error(TEXT_NOT_A_HEADER_BACKUP);
    const std::string bytes = std::to_string(size);
    return "Backup " + backup.string() + " (" + bytes + " bytes, saved " + FileDate(backup) +
           ") replaces the header of " + image.string() + " (its first " + bytes + " bytes)";
}

std::string PasswordChangedMessage(const std::filesystem::path& image)
{
    return "Password changed for " + image.string();
}

std::string ImageCreatedMessage(const std::filesystem::path& image) { return "Created " + image.string(); }

std::string CreationCancelledMessage(const std::filesystem::path& image)
{
    return "Image creation cancelled; the partly filled image was left in place: " + image.string();
}
