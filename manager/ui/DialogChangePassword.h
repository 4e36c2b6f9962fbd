// "Change password" (template 110): a new password, typed twice, and new key files for an image
// whose current password bytes the opener has checked; OK re-seals the image's header under them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/SecureHeap.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/ProgressCtrl.h"

class DialogChangePassword : public CDialogEx {
public:
    // Copies the current password bytes (a PasswordBuffer's contents) into locked memory. Throws
    // std::invalid_argument "The image file does not exists" when nothing exists at the path.
    // Makes sure the random generator exists and has been initialised (its dialog may run; this
    // dialog opens whatever that dialog's result).
    DialogChangePassword(const std::uint8_t* currentPassword, std::uint32_t currentLength, std::string imagePath,
                         CWnd* parent = nullptr);

    const std::vector<std::string>& NewKeyFiles() const noexcept { return newKeyFiles_; }
    // After OK: the new password as sealed, in the 8-bit code page, for the opener to go on with.
    const std::uint8_t* NewPassword() const noexcept { return newPassword_.data(); }
    std::uint32_t NewPasswordLength() const noexcept { return newPasswordLength_; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    // Checks the new password and key files and re-seals the header; stays open on a refusal
    // and on an error of the re-sealing, which it shows.
    void OnOK() override;

private:
    void OnPasswordChanged();
    void OnGeneratePassword();
    void OnKeyFiles();

    CProgressCtrl quality_;
    std::string imagePath_;
    std::vector<std::string> newKeyFiles_;
    Tessel::SecureBlock current_;
    std::uint32_t currentLength_ = 0;
    Tessel::SecureBlock newPassword_;
    std::uint32_t newPasswordLength_ = 0;
    std::string qualityText_;

    DECLARE_MESSAGE_MAP()
};
