// The sentences both managers (the window and tollgate-cli) say when something stands in the
// user's way, each naming what to do about it: one source, so that the two say the same.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/core/ImageMount.h"
#include "platform/system/WinApiException.h"

class QXDriverControl;

// The system's text of an error on one line: no line break before " (N)", none at the end.
std::string SingleLine(std::string text);

// Why the driver's control device could not be opened, in the user's terms: not allowed (with the
// command that adds the user to the group), the service not registered or not running (with the
// command that registers or starts it), or, after this process tried to start it, that it did not
// start. Empty for a failure that has no such sentence; the system's text says it then.
std::string DriverUnavailableMessage(const winapi_exception& error, bool startTried);

// A request on an open driver handle failed because the driver went away (its daemon stopped).
bool DriverStopped(const std::exception& error);
inline constexpr char DRIVER_STOPPED[] =
    "The driver stopped: images cannot be mounted or dismounted until the manager is started again.";

// The image's file path in the driver's list, without the mount request's "\??\" prefix.
std::string ImageFilePath(const MountedImage& image);
// The drive letter the image is mounted on, by the driver's list.
std::optional<char> MountedLetterOf(QXDriverControl& control, const std::filesystem::path& image);

// "IMAGE is already mounted on L:" with a letter, else "IMAGE is mounted, or in use by another program".
std::string ImageInUseMessage(const std::filesystem::path& image, std::optional<char> letter);
// "Drive letter L: is already in use".
std::string LetterInUseMessage(char letter);

// What each manager tells the user to do about a disk in use.
inline constexpr char CLOSE_OR_FORCE_OPTION[] = "close it or use --force";
inline constexpr char CLOSE_OR_FORCE_WINDOW[] = "close it, or select the disk alone and force its dismount";
// "L: is in use by another program; REMEDY", the programs named where the system shows them
// ("L: is in use by vim (pid 42); REMEDY"); without a remedy the sentence ends after the names.
std::string DiskInUseMessage(char letter, const std::vector<std::string>& holders, std::string_view remedy = {});

// Before a header backup is written over an image: "Backup B (N bytes, saved DATE) replaces the
// header of IMAGE (its first N bytes)". Raises winapi_exception "Unable to open backup file" for a
// backup that cannot be read and std::runtime_error TEXT_NOT_A_HEADER_BACKUP for a file whose size
// is not a header backup's.
std::string RestoreHeaderSummary(const std::filesystem::path& image, const std::filesystem::path& backup);
inline constexpr char RESTORE_HEADER_CONSEQUENCE[] =
    "This overwrites the image's header: from now on the password and key files of the backup open the image, "
    "the current ones no longer.";

// After a change of password: "Password changed for IMAGE".
std::string PasswordChangedMessage(const std::filesystem::path& image);

// After an image was created: "Created IMAGE".
std::string ImageCreatedMessage(const std::filesystem::path& image);
// After a creation was cancelled: "Image creation cancelled; the partly filled image was left in
// place: IMAGE".
std::string CreationCancelledMessage(const std::filesystem::path& image);
