// What the mount wizard collects: the image, its password and key files, the drive letter and
// the mount options; and the operations on them (check, mount, change the password). The
// password is held in locked memory, in the 8-bit code page, and zeroed when the model goes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/PasswordBuffer.h"
#include "crypto/SecureHeap.h"
#include "manager/core/Document.h"

class CWnd;

class MountWizardModel : public Document {
public:
    // The wizard's defaults: no image, no key files, an empty password, A:, mount manager and
    // preserved timestamp on, the rest off.
    MountWizardModel() = default;
    // The password's bytes are zeroed as its block goes back to the locked heap.
    ~MountWizardModel() override = default;

    std::string imagePath;             // UTF-8
    std::vector<std::string> keyFiles; // UTF-8, in key order
    bool addToRecentDocuments = false;
    char16_t driveLetter = u'A';
    bool readOnly = false;
    bool removable = false;
    bool useMountManager = true;
    bool preserveTimestamp = true;
    bool addToFavorites = false;

    // The password as typed, in the 8-bit code page. Throws std::runtime_error when the locked
    // heap has no room for it.
    void SetPassword(const std::uint8_t* bytes, std::uint32_t length);
    const std::uint8_t* Password() const noexcept { return password_.data(); }
    std::uint32_t PasswordLength() const noexcept { return passwordLength_; }

    // Whether the key files and the password open the image's header. Errors of reading the
    // header and the key files reach the caller.
    bool CanOpen() const;
    // Mounts the image on the drive letter with the options through the process's driver client;
    // after a mount, with add-to-favorites, appends the image to the favourites store and
    // announces it. Errors of the mount reach the caller, and nothing is added then.
    void Mount() const;
    // Opens the change-password dialog for the image with the current key files and password;
    // std::invalid_argument "Unable to open image" when they do not open it. After a change the
    // model holds the new password and key files, and says so.
    void ChangePassword(CWnd* parent);

    // The password bytes of one operation, built afresh from the key files and the password.
    Tessel::PasswordBuffer MakePasswordBuffer() const;

private:
    Tessel::SecureBlock password_;
    std::uint32_t passwordLength_ = 0;
};

// The texts of the wizard's checks.
inline constexpr char IMAGE_FILE_DOES_NOT_EXIST[] = "Image file does not exists";
inline constexpr char KEY_FILES_DO_NOT_EXIST[] = "Not all specified key files exists";
inline constexpr char UNABLE_TO_OPEN_IMAGE[] = "Unable to open image";
