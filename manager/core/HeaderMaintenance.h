// Keeping an image's header usable without touching its volume: re-sealing it under a new
// password, and copying the header area to a backup file and back.
#pragma once
#include <cstdint>
#include <filesystem>

#include "crypto/IRandomGenerator.h"
#include "crypto/ImageHeader.h"
#include "manager/core/ImageHeaderBuffer.h"

// Unlocks a header as UnlockHeader does (V3, then V4) and returns the format of the trial that
// opened it, 1 or 2, or 0 when none did (buffer unchanged). That format is the header's layout;
// result.format is the decrypted version byte, which the V4 trial reports without checking it,
// so a damaged V4 header may name format 1 there.
std::uint8_t UnlockImageHeader(ImageHeaderBuffer& header, const std::uint8_t* password, std::uint32_t passwordLength,
                               Tessel::HeaderUnlockResult& result);

// Re-seals the header under the new password bytes with a new salt from the generator, in the
// format of the trial that opened it; the volume keys stay, so only bytes 0..511 of the file
// change, and they are on disk on return. Raises std::logic_error "Wrong password" (the old
// password does not open it) or "Wrong passrwod" (a V4 header whose version byte names neither
// format; spelled so), winapi_exception "Error opening image for write" or
// "Error writing disk header", and the errors of ReadImageHeader.
void ChangeImagePassword(Tessel::IRandomGenerator& generator, const std::filesystem::path& image,
                         const std::uint8_t* oldPassword, std::uint32_t oldPasswordLength,
                         const std::uint8_t* newPassword, std::uint32_t newPasswordLength);

// Header backup files hold exactly the first bytes of the image: 512 for a V3 image (the sealed
// header), 1024 for a V4 image (the sealed header and the reserved block after it).
inline constexpr std::uint32_t HEADER_BACKUP_V3_SIZE = 512;
inline constexpr std::uint32_t HEADER_BACKUP_V4_SIZE = 1024;

// The failures of the backup and restore file work carry the text the dialogs show.
inline constexpr const char* TEXT_UNABLE_TO_OPEN_IMAGE_FILE = "Unable to open image file";
inline constexpr const char* TEXT_UNABLE_TO_READ_DATA = "Unable to read data";
inline constexpr const char* TEXT_UNABLE_TO_OPEN_BACKUP_FILE = "Unable to open backup file";
inline constexpr const char* TEXT_UNABLE_TO_WRITE_DATA = "Unable to write data";
inline constexpr const char* TEXT_NOT_A_HEADER_BACKUP =
    "The backup file is not an image header backup (512 or 1024 bytes)";

// Copies the first `length` bytes (512 or 1024) of the image to a new backup file, which must not
// exist: an existing file is never overwritten. A backup that cannot be written completely is
// removed again. Raises std::runtime_error with one of the texts above.
void BackupImageHeaderFile(const std::filesystem::path& image, const std::filesystem::path& backup,
                           std::uint32_t length);

// Writes a backup file over the start of the image, durably. Only 512- and 1024-byte backups are
// taken, so nothing beyond the header area is ever overwritten; any other size is refused before
// the image is opened. Raises std::runtime_error with one of the texts above.
void RestoreImageHeaderFile(const std::filesystem::path& image, const std::filesystem::path& backup);
