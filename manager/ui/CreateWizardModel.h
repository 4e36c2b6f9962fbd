// What the create wizard collects for a new image, and the creation itself.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "crypto/SecureHeap.h"
#include "manager/core/Document.h"

class EditPassword;

class CreateWizardModel : public Document {
public:
    std::filesystem::path imagePath;
    std::vector<std::filesystem::path> keyFiles; // in order: the order is part of the key
    bool addToRecentDocuments = false;
    std::uint64_t size = 0;   // bytes of the data area
    bool quickFormat = false; // fill only the block after the header
    std::int32_t cipher = 1;  // 1 AES-256, 2 Twofish-256

    // The password, in the 8-bit code page, lives in locked memory that is zeroed when it is
    // replaced and when the model goes.
    void SetPassword(const EditPassword& password);
    const std::uint8_t* Password() const noexcept { return password_.data(); }
    std::uint32_t PasswordLength() const noexcept { return passwordLength_; }

    // Builds the password bytes from the key files and the password, then runs the format
    // progress dialog until the creation has ended. Rethrows the creation's error, and what
    // reading a key file throws. A cancelled creation is told to the user, who may have the
    // partly filled file deleted. A finished one is told with the image's path and, when there
    // is a driver, the offer to mount it (MountWanted).
    void Create();
    // The user asked to mount the new image.
    bool MountWanted() const noexcept { return mountWanted_; }

private:
    Tessel::SecureBlock password_;
    std::uint32_t passwordLength_ = 0;
    bool mountWanted_ = false;
};
