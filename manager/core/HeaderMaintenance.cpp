/*
 * Works on the first bytes of an image file: it opens and re-seals the header for a password
 * change, and copies the header area to and from a backup. Each operation finishes its checks and
 * reads before it writes, so a wrong password, a short read or a backup of the wrong size leaves
 * the target untouched. ChangeImagePassword relies on UnlockImageHeader for the layout to seal in.
 * Key material held in local variables is wiped on the way out.
 */
#include "manager/core/HeaderMaintenance.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/SecureZero.h"
#include "base/Wipe.h"
#include "manager/core/ImageMount.h"
#include "platform/system/SystemFile.h"
#include "platform/system/WinApiException.h"

// Each trial decrypts into a scratch buffer, so header and result are changed only after one
// succeeds. On success header holds the decrypted bytes and result holds the header key, which the
// caller must wipe.
std::uint8_t UnlockImageHeader(ImageHeaderBuffer& header, const std::uint8_t* password, std::uint32_t passwordLength,
                               Tessel::HeaderUnlockResult& result)
{
    std::uint8_t decrypted[Tessel::HEADER_SIZE];
    Tessel::HeaderUnlockResult found{};
    std::uint8_t trial = 0;
    if (Tessel::UnlockHeaderV3(header.data(), password, passwordLength, decrypted, found.headerKey, found.cipher,
                               found.format))
        trial = Tessel::HEADER_FORMAT_V3; // header IV stays zero for V3
    else if (Tessel::UnlockHeaderV4(header.data(), password, passwordLength, decrypted, found.headerKey, found.headerIv,
                                    found.cipher, found.format))
        trial = Tessel::HEADER_FORMAT_V4;
    if (trial != 0) {
        std::memcpy(header.data(), decrypted, sizeof decrypted);
        result = found;
    }
    // Runs whether or not a trial succeeded, so neither the key nor the plain header stays behind
    // on the stack.
    Base::SecureZeroObject(found);
    Base::SecureZero(decrypted, sizeof decrypted);
    return trial;
}

// The whole change is prepared in memory: read, unlock, new salt, seal. The image is opened for
// writing only once the sealed header is ready.
void ChangeImagePassword(Tessel::IRandomGenerator& generator, const std::filesystem::path& image,
                         const std::uint8_t* oldPassword, std::uint32_t oldPasswordLength,
                         const std::uint8_t* newPassword, std::uint32_t newPasswordLength)
{
    ImageHeaderBuffer header = ReadImageHeader(image);
    Tessel::HeaderUnlockResult result{};
    // Set up before the unlock, so that the keys in result are wiped on each exit, the exceptions
    // below included.
    const Base::WipeOnExit wipeResult{result};
    const std::uint8_t format = UnlockImageHeader(header, oldPassword, oldPasswordLength, result);
    if (format == 0)
        throw std::logic_error("Wrong password");

    // The header is sealed again in the layout that opened it, never in the one its version byte
    // names: a V4 header read as V3 would open under no password. The V4 trial does not check the
    // byte, so one that names neither format is of unknown format.
    if (result.format != Tessel::HEADER_FORMAT_V3 && result.format != Tessel::HEADER_FORMAT_V4)
        throw std::logic_error("Wrong passrwod");
    // A new salt in bytes 0..31, then the seal with the cipher that opened it.
    if (!generator.Generate(header.data(), Tessel::HEADER_SALT_SIZE))
        throw std::logic_error("Unable to generate a new salt");
    const bool sealed = format == Tessel::HEADER_FORMAT_V3
                            ? Tessel::SealHeaderV3(header.data(), newPassword, newPasswordLength, result.cipher)
                            : Tessel::SealHeaderV4(header.data(), newPassword, newPasswordLength, result.cipher);
    if (!sealed)
        throw std::logic_error("Wrong passrwod");

    // No sharing is allowed while the header is replaced, and OpenExisting keeps a vanished image
    // from being created anew.
    Platform::SystemFile file(image, Platform::FileAccess::Write, Platform::FileShareNone,
                              Platform::FileDisposition::OpenExisting);
    if (!file)
        throw winapi_exception("Error opening image for write");
    // Flush belongs to the success test: a header still waiting in a cache is not yet a changed
    // password.
    if (!file.WriteAt(0, header.data(), header.size()) || !file.Flush()) {
        // errno is saved first, because Close may overwrite it before the exception is built.
        const auto code = static_cast<std::uint32_t>(errno);
        file.Close();
        throw winapi_exception("Error writing disk header", code);
    }
}

void BackupImageHeaderFile(const std::filesystem::path& image, const std::filesystem::path& backup,
                           std::uint32_t length)
{
    if (length != HEADER_BACKUP_V3_SIZE && length != HEADER_BACKUP_V4_SIZE)
        throw std::invalid_argument("A header backup is 512 or 1024 bytes long");
    Platform::SystemFile source(image, Platform::FileAccess::Read, Platform::FileShareRead,
                                Platform::FileDisposition::OpenExisting);
    if (!source)
        throw std::runtime_error(TEXT_UNABLE_TO_OPEN_IMAGE_FILE);
    std::uint8_t bytes[HEADER_BACKUP_V4_SIZE];
    std::size_t done = 0;
    // An image shorter than length reads without an error but with done too small; a 600-byte file
    // cannot give a 1024-byte backup.
    if (!source.ReadAt(0, bytes, length, done) || done != length)
        throw std::runtime_error(TEXT_UNABLE_TO_READ_DATA);

    // Created after the read has succeeded, so an unreadable image leaves no empty backup behind.
    // CreateNew fails if the name exists, which is also why the removal below cannot hit an older
    // file.
    Platform::SystemFile target(backup, Platform::FileAccess::Write, Platform::FileShareRead,
                                Platform::FileDisposition::CreateNew);
    if (!target)
        throw std::runtime_error(TEXT_UNABLE_TO_OPEN_BACKUP_FILE);
    if (!target.WriteAt(0, bytes, length) || !target.Flush()) {
        // The file is ours (it did not exist): a partial backup would pass for a good one.
        target.Close();
        // A failed removal is ignored so that the caller still hears of the write error, the
        // actual cause.
        std::error_code ignored;
        std::filesystem::remove(backup, ignored);
        throw std::runtime_error(TEXT_UNABLE_TO_WRITE_DATA);
    }
}

void RestoreImageHeaderFile(const std::filesystem::path& image, const std::filesystem::path& backup)
{
    Platform::SystemFile source(backup, Platform::FileAccess::Read, Platform::FileShareRead,
                                Platform::FileDisposition::OpenExisting);
    if (!source)
        throw std::runtime_error(TEXT_UNABLE_TO_OPEN_BACKUP_FILE);
    std::uint64_t size = 0;
    if (!source.GetSize(size))
        throw std::runtime_error(TEXT_UNABLE_TO_READ_DATA);
    // This also bounds the read below: size is at most 1024, the length of the buffer.
    if (size != HEADER_BACKUP_V3_SIZE && size != HEADER_BACKUP_V4_SIZE)
        throw std::runtime_error(TEXT_NOT_A_HEADER_BACKUP);

    Platform::SystemFile target(image, Platform::FileAccess::Write, Platform::FileShareNone,
                                Platform::FileDisposition::OpenExisting);
    if (!target)
        throw std::runtime_error(TEXT_UNABLE_TO_OPEN_IMAGE_FILE);
    std::uint8_t bytes[HEADER_BACKUP_V4_SIZE];
    std::size_t done = 0;
    // The backup may have shrunk since its size was taken, so the count is checked again before
    // the image is touched.
    if (!source.ReadAt(0, bytes, static_cast<std::size_t>(size), done) || done != size)
        throw std::runtime_error(TEXT_UNABLE_TO_READ_DATA);
    // Writes just as many bytes as the backup holds: a 512-byte one leaves bytes 512 to 1023 of
    // the image as they were.
    if (!target.WriteAt(0, bytes, done) || !target.Flush())
        throw std::runtime_error(TEXT_UNABLE_TO_WRITE_DATA);
}
