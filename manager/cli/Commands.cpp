#include "manager/cli/Commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ControlProtocol.h"
#include "base/DurationText.h"
#include "base/SecureZero.h"
#include "crypto/ImageHeader.h"
#include "manager/cli/DismountOrder.h"
#include "manager/cli/DriverSession.h"
#include "manager/cli/ExitStatus.h"
#include "manager/cli/JsonText.h"
#include "manager/cli/PasswordPrompt.h"
#include "manager/cli/ProgressDisplay.h"
#include "manager/core/VolumeLocation.h"
#include "manager/core/DiskHolders.h"
#include "manager/core/DiskAutoDismounts.h"
#include "manager/core/DiskOwners.h"
#include "manager/core/FavoritesManager.h"
#include "manager/core/FileSystemProblem.h"
#include "manager/core/FormatSize.h"
#include "manager/core/HeaderMaintenance.h"
#include "manager/core/ImageCreation.h"
#include "manager/core/ImageHeaderCheck.h"
#include "manager/core/ImageMount.h"
#include "manager/core/PasswordGenerator.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/RandomGenerator.h"
#include "manager/core/UserMessages.h"
#include "manager/core/WideText.h"
#include "platform/system/CodePage.h"
#include "platform/system/SystemFile.h"
#include "platform/system/WinApiException.h"

namespace {

constexpr char ShortPasswordQuestion[] = "Your password is very short. Recommended length is not less then 12 symbols. "
                                         "Do you want to continue with this password? [y/N] ";

// Writes bytes to standard output without passing them through stdio's buffers (for generated
// passwords, which must not linger in ordinary memory).
void WriteOut(const void* data, std::size_t length)
{
    std::fflush(stdout);
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("Unable to write the output: ") + std::strerror(errno));
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

// Images are named to the core and the driver by full path, as the wizards require.
std::filesystem::path FullPath(const std::filesystem::path& path) { return std::filesystem::absolute(path); }

// Key files are read only with the password; that they exist is checked before it is asked for.
void CheckKeyFilesExist(const std::vector<std::filesystem::path>& keyFiles)
{
    std::error_code error;
    for (const std::filesystem::path& keyFile : keyFiles)
        if (!std::filesystem::exists(keyFile, error))
            throw winapi_exception("Unable to open keyfile", ENOENT); // the text the key file reader gives
}

// A refused image: on which letter it is mounted when the driver's list tells.
std::string InUse(const std::filesystem::path& image)
{
    std::optional<char> letter;
    try {
        QXDriverControl control;
        letter = MountedLetterOf(control, image);
    } catch (const std::exception&) {
        // No driver to ask: the sentence without the letter.
    }
    return ImageInUseMessage(image, letter);
}

// A file that ends inside the bytes a command reads as the header cannot be an image: a header
// fault, said as such instead of the wrong password its zero-filled rest would give.
void RequireHeaderLength(const std::filesystem::path& image, std::uint64_t length, const std::string& what)
{
    const std::uint64_t size = ReadImageSize(image);
    if (size < length)
        throw CommandFailure(ExitStatus::DamagedHeader, image.string() + " is shorter than " + what + " (" +
                                                            std::to_string(size) + " of " + std::to_string(length) +
                                                            " bytes)");
}

constexpr char AnImageHeader[] = "an image header";

// The image can be opened and read (it exists, is a file, is not held by a mounted disk) and
// holds the `length` bytes read as its header.
void CheckImageFile(const std::filesystem::path& image, std::uint64_t length, const std::string& what)
{
    std::error_code error;
    if (std::filesystem::is_directory(image, error))
        throw CommandFailure(ExitStatus::Failure, image.string() + " is a folder, not an image file");
    try {
        ImageHeaderBuffer header = ReadImageHeader(image);
    } catch (const winapi_exception& failure) {
        if (failure.code() == EBUSY || failure.code() == EWOULDBLOCK)
            throw CommandFailure(ExitStatus::Busy, InUse(image), SingleLine(failure.what()));
        throw;
    }
    RequireHeaderLength(image, length, what);
}

// What is checked before a password is asked for: the image file, and that the key files exist.
void CheckInputsBeforePassword(const std::filesystem::path& image, const std::vector<std::filesystem::path>& keyFiles)
{
    CheckImageFile(image, Tessel::HEADER_SIZE, AnImageHeader);
    CheckKeyFilesExist(keyFiles);
}

// A header the password opens but no disk can be served from, in the user's terms.
std::string DamagedHeader(const HeaderFaultReport& report)
{
    if (report.fault == HeaderFault::Version)
        return "The image's header is damaged: its version byte says " + std::to_string(report.value) +
               ", but the header is sealed as V4 (2)";
    if (report.fault == HeaderFault::UnitSize)
        return "The image's header is damaged: it names a unit size of " + std::to_string(report.value) +
               " bytes, and disks are served in units of 512";
    const std::string start =
        "The image's header is damaged: its data area starts at byte " + std::to_string(report.value);
    if (report.value % 512 != 0 || report.value < Tessel::HEADER_SIZE)
        return start + ", not on a sector after the header";
    return start + ", beyond the end of the file";
}

// A new file: it must not exist, and its folder must.
void CheckNewFile(const std::filesystem::path& path)
{
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        throw winapi_exception("CreateImage: unable to create image file", EEXIST);
    if (!std::filesystem::is_directory(path.parent_path(), error))
        throw winapi_exception("CreateImage: unable to create image file", ENOENT);
}

// The checks the create wizard and the change-password dialog make on a new password.
void CheckNewPassword(PasswordPrompt& prompt, const SecretText& password, bool haveKeyFiles)
{
    RequireRepresentablePassword(password);
    const std::size_t narrowLength = Platform::Utf8ToAnsi(password.chars(), password.length(), nullptr, 0);
    if (narrowLength == 0 && !haveKeyFiles)
        throw std::runtime_error("Password can't be empty, unless some key files specified");
    if (narrowLength < 12 && !prompt.Ask(ShortPasswordQuestion))
        throw Cancelled("Cancelled");
}

// A quick-formatted image takes its room only as it is written; where the file system has less
// free space than the image, the user agrees first (--force where no one is asked).
void ConfirmQuickWithoutRoom(PasswordPrompt& prompt, const Command& command, const std::filesystem::path& image)
{
    const std::uint64_t length = ImageFileLength(command.size);
    const std::optional<std::uint64_t> free = FreeSpaceFor(image);
    if (!free || *free >= length)
        return;
    const std::string warning = "The file system of " + image.string() + " has " + FormatSize(*free) +
                                " free, less than the image's " + FormatSize(length) +
                                ": the image may fill it when it is written";
    if (prompt.Interactive()) {
        if (!prompt.Ask((warning + ". Create it anyway? [y/N] ").c_str()))
            throw Cancelled("Cancelled");
    } else if (!command.force) {
        throw std::runtime_error(warning + "; --force creates it anyway");
    } else {
        std::fprintf(stderr, "Warning: %s\n", warning.c_str());
    }
}

const char* FileSystemName(std::uint32_t kind) { return kind == QX_FILESYSTEM_FAT ? "FAT" : "ext4"; }

// A letter for a short-lived disk: the last one free, away from the letters users pick first.
char FreeLetter()
{
    for (char letter = 'Z'; letter >= 'A'; --letter)
        if (!DriveLetterInUse(letter))
            return letter;
    throw CommandFailure(ExitStatus::Busy, "No drive letter is free to make the file system on");
}

// Mounts the new image on a free letter, has the driver make the file system on the disk and
// dismounts it again; the disk is never left mounted, also when making the file system fails.
void MakeFileSystemOn(QXDriverControl& control, const std::filesystem::path& image,
                      const Tessel::PasswordBuffer& password, std::uint32_t kind)
{
    const std::string failed =
        std::string("The image was created, but its ") + FileSystemName(kind) + " file system could not be made";
    const char letter = FreeLetter();
    try {
        MountImage(password.data(), password.length(), image, control, static_cast<char16_t>(letter),
                   MOUNT_USE_MOUNT_MANAGER);
    } catch (const winapi_exception& error) {
        throw CommandFailure(ExitStatus::Failure, failed + ": it could not be mounted", SingleLine(error.what()));
    }
    std::optional<std::int32_t> diskId;
    std::optional<CommandFailure> failure;
    try {
        for (const MountedImage& mounted : ListMountedImages(control))
            if (mounted.driveLetter == static_cast<char16_t>(letter))
                diskId = mounted.diskId;
        if (!diskId)
            throw std::runtime_error(std::string("its disk on ") + letter + ": went away");
        control.MakeFileSystem(static_cast<std::uint32_t>(*diskId), kind);
    } catch (const winapi_exception& error) {
        failure.emplace(ExitStatus::Failure, failed, SingleLine(error.what()));
    } catch (const std::exception& error) {
        failure.emplace(ExitStatus::Failure, failed + ": " + error.what());
    }
    if (diskId) {
        try {
            UnmountImage(control, *diskId, false);
        } catch (const winapi_exception&) {
            // Nothing of the user's can hold a disk made a moment ago: a refusal is the file
            // system's own settling, which a forced dismount ends.
            try {
                UnmountImage(control, *diskId, true);
            } catch (const winapi_exception& error) {
                throw CommandFailure(ExitStatus::Failure,
                                     std::string("The new image stays mounted on ") + letter +
                                         ": and could not be dismounted: dismount it with tollgate-cli dismount " +
                                         letter + " --force",
                                     SingleLine(error.what()));
            }
        }
    }
    if (failure)
        throw *failure;
}

int Create(const Command& command)
{
    const std::filesystem::path image = FullPath(command.image);
    CheckNewFile(image);
    CheckKeyFilesExist(command.keyFiles);
    // The driver that makes the file system, before anything is asked or written: a user it does
    // not serve learns it before typing a password.
    std::shared_ptr<QXDriverControl> control;
    if (command.fileSystem != 0)
        control = OpenDriver(command.waitSeconds);
    PasswordPrompt prompt(command.passwordStdin);
    if (command.quick)
        ConfirmQuickWithoutRoom(prompt, command, image);
    const Tessel::PasswordBuffer password = [&] {
        const SecretText text = prompt.ReadNew("Password: ", "Confirm password: ");
        CheckNewPassword(prompt, text, !command.keyFiles.empty());
        return MakePasswordBuffer(command.keyFiles, text);
    }();

    RandomGenerator* generator = GetRandomGenerator();
    // Progress goes to standard error: standard output stays for the result.
    ProgressDisplay progress(stderr, command.quiet);
    InterruptScope interrupts;
    CreateImage(*generator, image, command.size, command.cipher, password.data(), password.length(), !command.quick,
                [&](double fraction) {
                    progress.Update(fraction);
                    return !InterruptScope::Interrupted();
                });
    if (InterruptScope::Interrupted())
        throw Cancelled(CreationCancelledMessage(image));
    progress.Finish();
    std::printf("%s\n", ImageCreatedMessage(image).c_str());
    std::fflush(stdout);
    if (control) {
        MakeFileSystemOn(*control, image, password, command.fileSystem);
        std::printf("File system: %s\n", FileSystemName(command.fileSystem));
    }
    return 0;
}

int Check(const Command& command)
{
    const std::filesystem::path image = FullPath(command.image);
    CheckInputsBeforePassword(image, command.keyFiles);
    PasswordPrompt prompt(command.passwordStdin);
    const Tessel::PasswordBuffer password = [&] {
        const SecretText text = prompt.Read("Password: ");
        return MakePasswordBuffer(command.keyFiles, text);
    }();
    // Opening is not enough: a header that names what the driver refuses would not mount.
    const std::optional<HeaderFaultReport> checked = CheckImageHeader(image, password.data(), password.length());
    if (!checked)
        throw std::logic_error("Wrong password");
    if (checked->fault != HeaderFault::None)
        throw CommandFailure(ExitStatus::DamagedHeader, DamagedHeader(*checked));
    std::printf("The password opens %s\n", image.c_str());
    return 0;
}

int Passwd(const Command& command)
{
    const std::filesystem::path image = FullPath(command.image);
    CheckInputsBeforePassword(image, command.keyFiles);
    PasswordPrompt prompt(command.passwordStdin);
    const Tessel::PasswordBuffer oldPassword = [&] {
        const SecretText text = prompt.Read("Current password: ");
        return MakePasswordBuffer(command.keyFiles, text);
    }();
    // Refuse a wrong current password before the new one is asked for.
    if (!CheckImagePassword(image, oldPassword.data(), oldPassword.length()))
        throw std::logic_error("Wrong password");
    const Tessel::PasswordBuffer newPassword = [&] {
        const SecretText text = prompt.ReadNew("New password: ", "Confirm new password: ");
        CheckNewPassword(prompt, text, !command.newKeyFiles.empty());
        return MakePasswordBuffer(command.newKeyFiles, text);
    }();
    ChangeImagePassword(*GetRandomGenerator(), image, oldPassword.data(), oldPassword.length(), newPassword.data(),
                        newPassword.length());
    std::printf("%s\n", PasswordChangedMessage(image).c_str());
    return 0;
}

int BackupHeader(const Command& command)
{
    const std::filesystem::path image = FullPath(command.image);
    std::uint8_t format = command.headerFormat.value_or(0);
    if (format == 0) {
        CheckInputsBeforePassword(image, command.keyFiles);
        // Without a version the password finds it, as "Open Image" of the backup dialog does: the
        // format of the trial that opened the header, whatever its version byte says.
        PasswordPrompt prompt(command.passwordStdin);
        const Tessel::PasswordBuffer password = [&] {
            const SecretText text = prompt.Read("Password: ");
            return MakePasswordBuffer(command.keyFiles, text);
        }();
        ImageHeaderBuffer header = ReadImageHeader(image);
        Tessel::HeaderUnlockResult unlocked{};
        format = UnlockImageHeader(header, password.data(), password.length(), unlocked);
        Base::SecureZeroObject(unlocked);
        if (format != 1 && format != 2)
            throw std::logic_error("Wrong password"); // as every other command says it
    }
    const std::uint32_t length = format == 1 ? HEADER_BACKUP_V3_SIZE : HEADER_BACKUP_V4_SIZE;
    // With --version checked here, as with a password before it was asked for: mounted, or too
    // short for the bytes the backup takes. A file that cannot be opened is left to the backup,
    // which says so in its own words.
    std::error_code error;
    if (std::filesystem::is_regular_file(image, error))
        CheckImageFile(image, length, format == 1 ? AnImageHeader : "a V4 header backup");
    BackupImageHeaderFile(image, FullPath(command.backup), length);
    std::printf("%s header (%u bytes) of %s written to %s\n", format == 1 ? "V3" : "V4", length, image.c_str(),
                FullPath(command.backup).c_str());
    return 0;
}

// Overwrites an image's header with a backup, after saying which backup replaces which header and
// a confirmation: YES typed at the terminal, or --yes.
int RestoreHeader(const Command& command)
{
    const std::filesystem::path image = FullPath(command.image);
    const std::filesystem::path backup = FullPath(command.backup);
    // Checked before anything is asked: the core's own checks come after the question.
    const std::string summary = RestoreHeaderSummary(image, backup);
    std::error_code error;
    if (!std::filesystem::exists(image, error))
        throw winapi_exception(TEXT_UNABLE_TO_OPEN_IMAGE_FILE, ENOENT);
    {
        // Opened as the restore opens it, before the question: a mounted image is refused as in
        // use, as every other command refuses it.
        Platform::SystemFile probe(image, Platform::FileAccess::Write, Platform::FileShareNone,
                                   Platform::FileDisposition::OpenExisting);
        if (!probe) {
            const winapi_exception failure(TEXT_UNABLE_TO_OPEN_IMAGE_FILE);
            if (failure.code() == EBUSY || failure.code() == EWOULDBLOCK)
                throw CommandFailure(ExitStatus::Busy, InUse(image), SingleLine(failure.what()));
            throw failure;
        }
    }
    std::printf("%s\n", summary.c_str());
    std::fflush(stdout);
    if (!command.yes) {
        if (!PasswordPrompt::TerminalAvailable())
            throw CommandFailure(
                ExitStatus::Declined,
                "restore-header overwrites the image's header: confirm with --yes where no one is asked");
        PasswordPrompt prompt(false);
        if (!prompt.Confirm(
                (std::string(RESTORE_HEADER_CONSEQUENCE) + "\nAre you sure? (Type YES in capital letters): ").c_str(),
                "YES"))
            throw Cancelled("Cancelled: the header was not changed");
    }
    RestoreImageHeaderFile(image, backup);
    std::printf("Image header has been restored successfully\n");
    return 0;
}

int GeneratePasswordCommand(const Command& command)
{
    const std::size_t length = static_cast<std::size_t>(command.length);
    // The custom set is typed as UTF-8; the generator draws 8-bit characters of the code page.
    if (const std::string lost = Platform::UnrepresentableCharacters(command.custom.data(), command.custom.size());
        !lost.empty())
        throw std::runtime_error("The custom set holds characters that the Windows-1252 code page cannot represent: " +
                                 lost);
    std::string custom(command.custom.size(), '\0');
    custom.resize(Platform::Utf8ToAnsi(command.custom.data(), command.custom.size(),
                                       reinterpret_cast<std::uint8_t*>(custom.data()), custom.size()));

    SecretText generated(length + 1); // zero-filled, so the result is always terminated
    GeneratePassword(reinterpret_cast<char*>(generated.data()), command.length, command.generatorOptions,
                     *GetRandomGenerator(), custom);
    generated.SetLength(::strnlen(generated.chars(), length));
    if (generated.length() != length)
        throw std::runtime_error(generated.length() == 0 ? "No characters to generate the password from"
                                                         : "The random generator failed");

    SecretText text(3 * length + 1);
    text.SetLength(
        Platform::AnsiToUtf8(generated.data(), length, reinterpret_cast<char*>(text.data()), text.capacity() - 1));
    text.data()[text.length()] = '\n';
    WriteOut(text.data(), text.length() + 1);
    return 0;
}

int Strength(const Command& command)
{
    PasswordPrompt prompt(command.passwordStdin);
    const SecretText text = prompt.Read("Password: ");
    // Rated as a candidate new password: one that would lose characters is refused, not rated.
    RequireRepresentablePassword(text);
    SecretText narrow(text.length());
    narrow.SetLength(Platform::Utf8ToAnsi(text.chars(), text.length(), narrow.data(), narrow.capacity()));
    const std::int32_t bits = PasswordStrengthBits(narrow.chars(), static_cast<std::int32_t>(narrow.length()));
    std::printf("%d bits\n", bits);
    return 0;
}

std::string LetterOf(char16_t letter) { return Utf16ToUtf8(std::u16string(1, letter)); }

char AsciiLetter(char16_t letter) { return letter >= u'A' && letter <= u'Z' ? static_cast<char>(letter) : '?'; }

} // namespace

namespace {

// The idle time of the disk just mounted on the letter. The disk stays mounted when the driver
// refuses it, but the command fails: the user asked for a disk that closes itself.
void SetAutoDismount(const Command& command, char letter, std::uint32_t idleSeconds)
{
    const std::shared_ptr<QXDriverControl> control = OpenDriver(command.waitSeconds);
    const std::vector<MountedImage> images = ListMountedImages(*control);
    const auto found = std::find_if(images.begin(), images.end(), [&](const MountedImage& image) {
        return AsciiLetter(image.driveLetter) == letter;
    });
    try {
        if (found == images.end())
            throw CommandFailure(ExitStatus::NotFound, std::string(1, letter) + ": is no longer mounted");
        control->SetAutoDismount(static_cast<std::uint32_t>(found->diskId), idleSeconds);
    } catch (const winapi_exception& error) {
        throw CommandFailure(ExitStatus::Failure,
                             std::string(1, letter) + ": stays mounted, but the driver did not take its idle dismount",
                             SingleLine(error.what()));
    }
    if (idleSeconds)
        std::printf("Auto-dismount: after %s without use\n", Base::FormatDuration(idleSeconds).c_str());
}

} // namespace

void MountAs(const Command& command, const std::filesystem::path& imagePath, char letter, const MountOptions& options)
{
    const std::filesystem::path image = FullPath(imagePath);
    std::uint32_t flags = 0;
    if (options.removable)
        flags |= MOUNT_REMOVABLE;
    if (options.readOnly)
        flags |= MOUNT_READ_ONLY;
    if (options.useMountManager)
        flags |= MOUNT_USE_MOUNT_MANAGER;
    if (options.preserveTimestamp)
        flags |= MOUNT_PRESERVE_TIMESTAMP;
    // Everything that can be checked before the password is: the letter, the image, the key files.
    if (DriveLetterInUse(letter))
        throw CommandFailure(ExitStatus::Busy, LetterInUseMessage(letter));
    CheckInputsBeforePassword(image, command.keyFiles);
    {
        // The driver before the password: a user it does not serve is told so before typing one.
        // It serves any number of managers, so holding it while the user types blocks no one.
        const std::shared_ptr<QXDriverControl> control = OpenDriver(command.waitSeconds);
        PasswordPrompt prompt(command.passwordStdin);
        const Tessel::PasswordBuffer password = [&] {
            const SecretText text = prompt.Read("Password: ");
            return MakePasswordBuffer(command.keyFiles, text);
        }();
        try {
            MountImage(password.data(), password.length(), image, *control, static_cast<char16_t>(letter), flags);
        } catch (const winapi_exception& error) {
            if (error.code() == EEXIST)
                throw CommandFailure(ExitStatus::Busy, LetterInUseMessage(letter), SingleLine(error.what()));
            if (error.code() == EUCLEAN || error.code() == EKEYREJECTED)
                throw CommandFailure(ExitStatus::WrongPassword,
                                     "The image's header is damaged or the password is wrong",
                                     SingleLine(error.what()));
            if (error.code() == EBUSY)
                throw CommandFailure(ExitStatus::Busy, InUse(image), SingleLine(error.what()));
            if (error.code() == EOPNOTSUPP || error.code() == EINVAL) {
                // The driver names no cause; the header tells whether it is one no disk is served from.
                std::optional<HeaderFaultReport> checked;
                try {
                    checked = CheckImageHeader(image, password.data(), password.length());
                } catch (const winapi_exception&) {
                }
                if (checked && checked->fault != HeaderFault::None)
                    throw CommandFailure(ExitStatus::DamagedHeader, DamagedHeader(*checked), SingleLine(error.what()));
            }
            throw;
        }
    }
    if (command.addFavorite) {
        // As the mount wizard does after a successful mount; the store is saved at exit.
        FavoritesManager& store = GetFavoritesManager();
        if (!store.LoadError().empty())
            std::fprintf(stderr, "%s\n", store.LoadError().c_str());
        store.Favorites.push_back(FavoriteImage{image.string(), static_cast<char16_t>(letter), options.readOnly,
                                                options.removable, options.useMountManager, options.preserveTimestamp});
        store.Changed();
    }
    const VolumeLocation location = LocateVolume(letter);
    std::printf("Mounted %s on %c:\n", image.c_str(), letter);
    if (command.autoDismount)
        SetAutoDismount(command, letter, *command.autoDismount);
    if (location.device)
        std::printf("Device: %s\n", location.device->c_str());
    if (location.mountPoint)
        std::printf("Directory: %s\n", location.mountPoint->c_str());
    // Only a FUSE driver standing in for a kernel driver mounts read-only unasked.
    if (location.mountPoint && location.readOnly && !options.readOnly)
        std::printf("Read-only: the kernel has no driver for this file system; %s serves it read-only\n",
                    location.fileSystemType.starts_with("fuse.") ? location.fileSystemType.substr(5).c_str()
                                                                 : location.fileSystemType.c_str());
    // The disk stays mounted (its device is there to repair it), but a script must not go on as if
    // its files were reachable.
    if (!location.mountPoint) {
        const std::string problem = FileSystemNotMountedMessage(char(letter));
        if (!problem.empty())
            throw CommandFailure(ExitStatus::Failure, problem);
    }
}

namespace {

int Mount(const Command& command)
{
    MountAs(command, command.image, command.letter,
            MountOptions{command.readOnly, command.removable, command.useMountManager, command.preserveTimestamp});
    return 0;
}

int List(const Command& command)
{
    const std::shared_ptr<QXDriverControl> control = OpenDriver(command.waitSeconds);
    const std::vector<MountedImage> images = ListMountedImages(*control);
    const std::map<std::int32_t, std::uint32_t> owners = OwnersOf(*control);
    const std::map<std::int32_t, DiskAutoDismount> idle = AutoDismountsOf(*control);
    const auto idleOf = [&](const MountedImage& image) -> std::optional<DiskAutoDismount> {
        const auto found = idle.find(image.diskId);
        if (found == idle.end() || found->second.idleSeconds == 0)
            return std::nullopt;
        return found->second;
    };
    const auto ownerOf = [&](const MountedImage& image) -> std::optional<std::uint32_t> {
        const auto found = owners.find(image.diskId);
        return found == owners.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
    };
    if (!command.json) {
        // The image's path may hold any character but a line break; what follows it is the
        // owner, the device and the folder ("-" for what there is not).
        const auto orDash = [](const std::optional<std::filesystem::path>& path) {
            return path ? path->string() : std::string("-");
        };
        for (const MountedImage& image : images) {
            const VolumeLocation location = LocateVolume(AsciiLetter(image.driveLetter));
            const std::optional<std::uint32_t> owner = ownerOf(image);
            std::printf("%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", image.diskId, LetterOf(image.driveLetter).c_str(),
                        FormatSize(image.size).c_str(), ImageFilePath(image).c_str(),
                        owner ? UserName(*owner).c_str() : "-", orDash(location.device).c_str(),
                        orDash(location.mountPoint).c_str(), AutoDismountText(idleOf(image)).c_str());
        }
        return 0;
    }
    const auto optionalPath = [](const std::optional<std::filesystem::path>& path) {
        return path ? JsonString(path->string()) : std::string("null");
    };
    std::printf("[");
    for (std::size_t i = 0; i < images.size(); ++i) {
        const MountedImage& image = images[i];
        const VolumeLocation location = LocateVolume(AsciiLetter(image.driveLetter));
        const std::optional<std::uint32_t> owner = ownerOf(image);
        const std::optional<DiskAutoDismount> disk = idleOf(image);
        std::printf("%s\n  {\"id\": %d, \"letter\": %s, \"open_count\": %u, \"size\": %llu, \"path\": %s, "
                    "\"device\": %s, \"mount_point\": %s, \"owner_uid\": %s, \"auto_dismount_seconds\": %s, "
                    "\"auto_dismount_left_seconds\": %s, \"auto_dismount_in_use\": %s}",
                    i == 0 ? "" : ",", image.diskId, JsonString(LetterOf(image.driveLetter)).c_str(), image.openCount,
                    static_cast<unsigned long long>(image.size), JsonString(ImageFilePath(image)).c_str(),
                    optionalPath(location.device).c_str(), optionalPath(location.mountPoint).c_str(),
                    owner ? std::to_string(*owner).c_str() : "null",
                    disk ? std::to_string(disk->idleSeconds).c_str() : "null",
                    disk ? std::to_string(disk->secondsLeft).c_str() : "null", disk && disk->inUse ? "true" : "false");
    }
    std::printf(images.empty() ? "]\n" : "\n]\n");
    return 0;
}

// A dismount answered with an I/O error that released the disk all the same (it is gone from
// the list): the volume's last writes did not reach the image.
bool DismountedWithLostWrites(QXDriverControl& control, const winapi_exception& error, std::int32_t diskId)
{
    if (error.code() != EIO)
        return false;
    const std::vector<MountedImage> images = ListMountedImages(control);
    return std::none_of(images.begin(), images.end(),
                        [&](const MountedImage& image) { return image.diskId == diskId; });
}

// A dismount the driver refused: the volume is in use (its lock failed) unless forced.
CommandFailure RefusedDismount(const winapi_exception& error, char letter, bool force)
{
    const std::string drive = std::string(1, letter) + ":";
    if (!force && (error.code() == EACCES || error.code() == EBUSY))
        return CommandFailure(ExitStatus::Busy, DiskInUseMessage(letter, DiskHolders(letter), CLOSE_OR_FORCE_OPTION),
                              SingleLine(error.what()));
    return CommandFailure(error.code() == EBUSY ? ExitStatus::Busy : ExitStatus::Failure,
                          drive + " could not be dismounted", SingleLine(error.what()));
}

// For a dismount refused as not allowed: the name of the disk's owner when that is another user.
std::optional<std::string> OtherOwner(QXDriverControl& control, const winapi_exception& error, std::int32_t diskId)
{
    if (error.code() != EACCES || ::geteuid() == 0)
        return std::nullopt;
    const std::map<std::int32_t, std::uint32_t> owners = OwnersOf(control);
    const auto owner = owners.find(diskId);
    if (owner == owners.end() || owner->second == ::geteuid())
        return std::nullopt;
    return UserName(owner->second);
}

constexpr std::string_view LOST_WRITES = "was dismounted, but its last writes failed: data may be lost";

int Dismount(const Command& command)
{
    const std::shared_ptr<QXDriverControl> control = OpenDriver(command.waitSeconds);
    const std::vector<MountedImage> images = ListMountedImages(*control);
    if (!command.all) {
        const auto found = std::find_if(images.begin(), images.end(), [&](const MountedImage& image) {
            return image.driveLetter == static_cast<char16_t>(command.letter);
        });
        if (found == images.end())
            throw CommandFailure(ExitStatus::NotFound, std::string("No image is mounted on ") + command.letter + ":");
        try {
            UnmountImage(*control, found->diskId, command.force);
        } catch (const winapi_exception& error) {
            if (const std::optional<std::string> owner = OtherOwner(*control, error, found->diskId))
                throw CommandFailure(ExitStatus::NoPermission,
                                     std::string(1, command.letter) + ": was mounted by " + *owner + ": only " +
                                         *owner + " or root may dismount it",
                                     SingleLine(error.what()));
            if (DismountedWithLostWrites(*control, error, found->diskId))
                throw CommandFailure(ExitStatus::Failure,
                                     std::string(1, command.letter) + ": " + std::string(LOST_WRITES),
                                     SingleLine(error.what()));
            throw RefusedDismount(error, command.letter, command.force);
        }
        std::printf("Dismounted %c:\n", command.letter);
        return 0;
    }
    // Every disk of a copy of the list, like the images page, a disk stored on another one before
    // it, so that nested disks come down in one run; a failure does not stop the others
    // but is reported, and makes the whole command fail: with the status of its cause when all
    // failures share one (every volume in use), otherwise 1.
    int status = ExitStatus::Success;
    const auto fail = [&status](int cause) {
        status = status == ExitStatus::Success || status == cause ? cause : ExitStatus::Failure;
    };
    // A user's --all is their own disks: the others' are not theirs to dismount.
    std::vector<MountedImage> own;
    const std::map<std::int32_t, std::uint32_t> owners =
        ::geteuid() == 0 ? std::map<std::int32_t, std::uint32_t>() : OwnersOf(*control);
    for (const MountedImage& image : images) {
        const auto owner = owners.find(image.diskId);
        if (owner == owners.end() || owner->second == ::geteuid())
            own.push_back(image);
    }
    std::vector<std::string> paths;
    for (const MountedImage& image : own)
        paths.push_back(ImageFilePath(image));
    for (const MountedImage& image : InDismountOrder(own, paths)) {
        const std::string letter = LetterOf(image.driveLetter);
        try {
            UnmountImage(*control, image.diskId, command.force);
            std::printf("Dismounted %s:\n", letter.c_str());
        } catch (const std::exception& error) {
            const auto* refused = dynamic_cast<const winapi_exception*>(&error);
            if (refused && DismountedWithLostWrites(*control, *refused, image.diskId)) {
                fail(ExitStatus::Failure);
                std::fprintf(stderr, "%s: %s\n", letter.c_str(), std::string(LOST_WRITES).c_str());
                continue;
            }
            if (refused) {
                const CommandFailure failure = RefusedDismount(*refused, AsciiLetter(image.driveLetter), command.force);
                fail(failure.Status());
                std::fprintf(stderr, "%s\n", failure.what());
            } else {
                fail(ExitStatusOf(error));
                std::fprintf(stderr, "%s\n", SingleLine(error.what()).c_str());
            }
        }
    }
    std::fflush(stdout);
    return status;
}

} // namespace

int RunCommand(const Command& command)
{
    switch (command.kind) {
    case CommandKind::Create:
        return Create(command);
    case CommandKind::Check:
        return Check(command);
    case CommandKind::Passwd:
        return Passwd(command);
    case CommandKind::BackupHeader:
        return BackupHeader(command);
    case CommandKind::RestoreHeader:
        return RestoreHeader(command);
    case CommandKind::FavoritesList:
    case CommandKind::FavoritesAdd:
    case CommandKind::FavoritesRemove:
    case CommandKind::FavoritesMount:
        return FavoritesCommand(command);
    case CommandKind::GeneratePassword:
        return GeneratePasswordCommand(command);
    case CommandKind::Strength:
        return Strength(command);
    case CommandKind::Mount:
        return Mount(command);
    case CommandKind::List:
        return List(command);
    case CommandKind::Dismount:
        return Dismount(command);
    case CommandKind::Help:
    case CommandKind::Version:
        break;
    }
    return 0;
}
