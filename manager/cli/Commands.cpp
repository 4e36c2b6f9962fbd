#include "manager/cli/Commands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "ControlProtocol.h"
#include "crypto/ImageHeader.h"
#include "crypto/SecureZero.h"
#include "manager/core/FormatSize.h"
#include "manager/cli/JsonText.h"
#include "manager/cli/PasswordPrompt.h"
#include "manager/cli/ProgressDisplay.h"
#include "manager/cli/VolumeLocation.h"
#include "manager/core/FavoritesManager.h"
#include "manager/core/HeaderMaintenance.h"
#include "manager/core/ImageCreation.h"
#include "manager/core/ImageMount.h"
#include "manager/core/PasswordGenerator.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/RandomGenerator.h"
#include "manager/core/WideText.h"
#include "platform/system/CodePage.h"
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

int Create(const Command& command)
{
    const std::filesystem::path image = FullPath(command.image);
    PasswordPrompt prompt(command.passwordStdin);
    if (command.quick)
        ConfirmQuickWithoutRoom(prompt, command, image);
    const Tessel::PasswordBuffer password = [&] {
        const SecretText text = prompt.ReadNew("Password: ", "Confirm password: ");
        CheckNewPassword(prompt, text, !command.keyFiles.empty());
        return MakePasswordBuffer(command.keyFiles, text);
    }();

    RandomGenerator* generator = GetRandomGenerator();
    ProgressDisplay progress(stdout);
    InterruptScope interrupts;
    CreateImage(*generator, image, command.size, command.cipher, password.data(), password.length(), !command.quick,
                [&](double fraction) {
                    progress.Update(fraction);
                    return !InterruptScope::Interrupted();
                });
    if (InterruptScope::Interrupted())
        throw Cancelled("Image creation cancelled; the partly filled image was left in place: " + image.string());
    progress.Finish();
    std::printf("Created %s\n", image.c_str());
    return 0;
}

int Check(const Command& command)
{
    const std::filesystem::path image = FullPath(command.image);
    PasswordPrompt prompt(command.passwordStdin);
    const Tessel::PasswordBuffer password = [&] {
        const SecretText text = prompt.Read("Password: ");
        return MakePasswordBuffer(command.keyFiles, text);
    }();
    if (!CheckImagePassword(image, password.data(), password.length()))
        throw std::logic_error("Wrong password");
    std::printf("The password opens %s\n", image.c_str());
    return 0;
}

int Passwd(const Command& command)
{
    const std::filesystem::path image = FullPath(command.image);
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
    std::printf("Password changed for %s\n", image.c_str());
    return 0;
}

int BackupHeader(const Command& command)
{
    const std::filesystem::path image = FullPath(command.image);
    std::uint8_t format = command.headerFormat.value_or(0);
    if (format == 0) {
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
        Tessel::SecureZeroObject(unlocked);
        if (format != 1 && format != 2)
            throw std::runtime_error("Unable to open image");
    }
    const std::uint32_t length = format == 1 ? HEADER_BACKUP_V3_SIZE : HEADER_BACKUP_V4_SIZE;
    BackupImageHeaderFile(image, FullPath(command.backup), length);
    std::printf("%s header (%u bytes) of %s written to %s\n", format == 1 ? "V3" : "V4", length, image.c_str(),
                FullPath(command.backup).c_str());
    return 0;
}

int RestoreHeader(const Command& command)
{
    RestoreImageHeaderFile(FullPath(command.image), FullPath(command.backup));
    std::printf("Image header has been restored successfully\n");
    return 0;
}

std::string FavoriteOptions(const FavoriteImage& favorite)
{
    std::string options;
    const auto add = [&](bool on, const char* name) {
        if (!on)
            return;
        if (!options.empty())
            options += ',';
        options += name;
    };
    add(favorite.readOnly, "read-only");
    add(favorite.removable, "removable");
    add(favorite.useMountManager, "mount-manager");
    add(favorite.preserveTimestamp, "preserve-timestamp");
    return options.empty() ? "-" : options;
}

int Favorites(const Command& command)
{
    FavoritesManager& store = GetFavoritesManager();
    if (!store.LoadError().empty())
        std::fprintf(stderr, "%s\n", store.LoadError().c_str());
    if (command.favoritesAction == FavoritesAction::List) {
        for (std::size_t i = 0; i < store.Favorites.size(); ++i) {
            const FavoriteImage& favorite = store.Favorites[i];
            const std::string letter = Utf16ToUtf8(std::u16string(1, favorite.driveLetter));
            std::printf("%zu\t%s\t%s\t%s\n", i, letter.c_str(), FavoriteOptions(favorite).c_str(),
                        favorite.imagePath.c_str());
        }
        return 0;
    }
    if (command.favoriteIndex >= store.Favorites.size())
        throw std::runtime_error("No favorite with index " + std::to_string(command.favoriteIndex));
    const std::string path = store.Favorites[command.favoriteIndex].imagePath;
    store.Favorites.erase(store.Favorites.begin() + static_cast<std::ptrdiff_t>(command.favoriteIndex));
    store.Changed();
    std::printf("Removed favorite %zu: %s\n", command.favoriteIndex, path.c_str());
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
    text.SetLength(Platform::AnsiToUtf8(generated.data(), length, reinterpret_cast<char*>(text.data()),
                                        text.capacity() - 1));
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
    const std::int32_t bits =
        PasswordStrengthBits(narrow.chars(), static_cast<std::int32_t>(narrow.length()));
    std::printf("%d bits\n", bits);
    return 0;
}

// The driver client, started as the manager starts it (GetDriverControl starts the service when
// the device is missing). The opening sequence keeps the reason of a failure to itself, so one
// more open tells the user why there is no driver; that open waits while another manager holds
// the device, which admits one at a time.
std::shared_ptr<QXDriverControl> DriverControl(const Command& command)
{
    if (std::shared_ptr<QXDriverControl> control = GetDriverControl())
        return control;
    InterruptScope interrupts;
    try {
        return OpenDriverControlWaiting(std::chrono::seconds(command.waitSeconds), &InterruptScope::Interrupted);
    } catch (const DriverInUse&) {
        if (InterruptScope::Interrupted())
            throw Cancelled("Cancelled");
        throw std::runtime_error("The driver is in use by another manager");
    }
}

// Paths in the driver's list carry the prefix of the mount request; users know the file's path.
std::string ImagePathOf(const MountedImage& image)
{
    constexpr std::string_view prefix = "\\??\\";
    std::string_view path = image.path;
    if (path.starts_with(prefix))
        path.remove_prefix(prefix.size());
    return std::string(path);
}

std::string LetterOf(char16_t letter) { return Utf16ToUtf8(std::u16string(1, letter)); }

char AsciiLetter(char16_t letter) { return letter >= u'A' && letter <= u'Z' ? static_cast<char>(letter) : '?'; }

int Mount(const Command& command)
{
    const std::filesystem::path image = FullPath(command.image);
    std::uint32_t flags = 0;
    if (command.removable)
        flags |= MOUNT_REMOVABLE;
    if (command.readOnly)
        flags |= MOUNT_READ_ONLY;
    if (command.useMountManager)
        flags |= MOUNT_USE_MOUNT_MANAGER;
    if (command.preserveTimestamp)
        flags |= MOUNT_PRESERVE_TIMESTAMP;
    {
        PasswordPrompt prompt(command.passwordStdin);
        const Tessel::PasswordBuffer password = [&] {
            const SecretText text = prompt.Read("Password: ");
            return MakePasswordBuffer(command.keyFiles, text);
        }();
        // Only now the driver: it serves one manager at a time and is not held while the user types.
        const std::shared_ptr<QXDriverControl> control = DriverControl(command);
        MountImage(password.data(), password.length(), image, *control, static_cast<char16_t>(command.letter), flags);
    }
    if (command.addFavorite) {
        // As the mount wizard does after a successful mount; the store is saved at exit.
        FavoritesManager& store = GetFavoritesManager();
        if (!store.LoadError().empty())
            std::fprintf(stderr, "%s\n", store.LoadError().c_str());
        store.Favorites.push_back(FavoriteImage{image.string(), static_cast<char16_t>(command.letter), command.readOnly,
                                                command.removable, command.useMountManager,
                                                command.preserveTimestamp});
        store.Changed();
    }
    const VolumeLocation location = LocateVolume(command.letter);
    std::printf("Mounted %s on %c:\n", image.c_str(), command.letter);
    if (location.device)
        std::printf("Device: %s\n", location.device->c_str());
    if (location.mountPoint)
        std::printf("Directory: %s\n", location.mountPoint->c_str());
    // Only a FUSE driver standing in for a kernel driver mounts read-only unasked.
    if (location.mountPoint && location.readOnly && !command.readOnly)
        std::printf("Read-only: the kernel has no driver for this file system; %s serves it read-only\n",
                    location.fileSystemType.starts_with("fuse.") ? location.fileSystemType.substr(5).c_str()
                                                                 : location.fileSystemType.c_str());
    return 0;
}

int List(const Command& command)
{
    const std::shared_ptr<QXDriverControl> control = DriverControl(command);
    const std::vector<MountedImage> images = ListMountedImages(*control);
    if (!command.json) {
        for (const MountedImage& image : images)
            std::printf("%d\t%s\t%s\t%s\n", image.diskId, LetterOf(image.driveLetter).c_str(),
                        FormatSize(image.size).c_str(), ImagePathOf(image).c_str());
        return 0;
    }
    const auto optionalPath = [](const std::optional<std::filesystem::path>& path) {
        return path ? JsonString(path->string()) : std::string("null");
    };
    std::printf("[");
    for (std::size_t i = 0; i < images.size(); ++i) {
        const MountedImage& image = images[i];
        const VolumeLocation location = LocateVolume(AsciiLetter(image.driveLetter));
        std::printf("%s\n  {\"id\": %d, \"letter\": %s, \"open_count\": %u, \"size\": %llu, \"path\": %s, "
                    "\"device\": %s, \"mount_point\": %s}",
                    i == 0 ? "" : ",", image.diskId, JsonString(LetterOf(image.driveLetter)).c_str(), image.openCount,
                    static_cast<unsigned long long>(image.size), JsonString(ImagePathOf(image)).c_str(),
                    optionalPath(location.device).c_str(), optionalPath(location.mountPoint).c_str());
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
    return std::none_of(images.begin(), images.end(), [&](const MountedImage& image) { return image.diskId == diskId; });
}

constexpr std::string_view LOST_WRITES = "was dismounted, but its last writes failed: data may be lost";

int Dismount(const Command& command)
{
    const std::shared_ptr<QXDriverControl> control = DriverControl(command);
    const std::vector<MountedImage> images = ListMountedImages(*control);
    if (!command.all) {
        const auto found = std::find_if(images.begin(), images.end(), [&](const MountedImage& image) {
            return image.driveLetter == static_cast<char16_t>(command.letter);
        });
        if (found == images.end())
            throw std::runtime_error(std::string("No image is mounted on ") + command.letter + ":");
        try {
            UnmountImage(*control, found->diskId, command.force);
        } catch (const winapi_exception& error) {
            if (DismountedWithLostWrites(*control, error, found->diskId))
                throw std::runtime_error(std::string(1, command.letter) + ": " + std::string(LOST_WRITES) + "\n" +
                                         error.what());
            if (command.force)
                throw;
            // The images page offers to force a refused dismount; here the user asks for it.
            throw std::runtime_error(std::string(error.what()) + "\nThe volume may be in use; dismount " +
                                     command.letter + ": --force dismounts it anyway");
        }
        std::printf("Dismounted %c:\n", command.letter);
        return 0;
    }
    // Every disk of a copy of the list, like the images page; a failure does not stop the others
    // but is reported, and makes the whole command fail.
    int status = 0;
    for (const MountedImage& image : images) {
        const std::string letter = LetterOf(image.driveLetter);
        try {
            UnmountImage(*control, image.diskId, command.force);
            std::printf("Dismounted %s:\n", letter.c_str());
        } catch (const std::exception& error) {
            status = 1;
            const auto* refused = dynamic_cast<const winapi_exception*>(&error);
            if (refused && DismountedWithLostWrites(*control, *refused, image.diskId)) {
                std::fprintf(stderr, "%s: %s\n", letter.c_str(), std::string(LOST_WRITES).c_str());
                continue;
            }
            std::string text = error.what();
            for (std::size_t at = text.find("\n ("); at != std::string::npos; at = text.find("\n (", at))
                text.erase(at, 1);
            std::fprintf(stderr, "%s: %s\n", letter.c_str(), text.c_str());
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
    case CommandKind::Favorites:
        return Favorites(command);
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
        break;
    }
    return 0;
}
