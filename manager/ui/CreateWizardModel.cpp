#include "manager/ui/CreateWizardModel.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <stdexcept>

#include "crypto/PasswordBuffer.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/UserMessages.h"
#include "manager/ui/DialogFormatProgress.h"
#include "manager/ui/EditPassword.h"
#include "platform/ui/MessageBox.h"

void CreateWizardModel::SetPassword(const EditPassword& password)
{
    Tessel::SecureBlock copy(Tessel::GetSecureHeap(), password.length() == 0 ? 1 : password.length());
    if (!copy)
        throw std::runtime_error("The password is too long to be kept in locked memory");
    if (password.length() != 0)
        std::memcpy(copy.data(), password.data(), password.length());
    password_ = std::move(copy);
    passwordLength_ = password.length();
}

void CreateWizardModel::Create()
{
    const Tessel::PasswordBuffer password(keyFiles, password_.data(), passwordLength_);
    DialogFormatProgress dialog(imagePath, size, cipher, password.data(), password.length(), quickFormat);
    dialog.DoModal();
    // The tasks have ended once this returns; an error of the creation comes out here.
    dialog.WaitForCreation();
    if (dialog.StoppedByCancel()) {
        // The partly filled file is no usable image: the user may have it deleted at once.
        if (AfxMessageBox(CreationCancelledMessage(imagePath) + "\n\nDelete the partly filled file?",
                          MB_YESNO | MB_ICONQUESTION) == IDYES) {
            std::error_code error;
            if (!std::filesystem::remove(imagePath, error) && error)
                AfxMessageBox("The partly filled file could not be deleted: " + error.message(), MB_OK | MB_ICONERROR);
        }
        return;
    }
    // Where the image is; with a driver, the offer to mount it.
    if (!GetDriverControl())
        AfxMessageBox(ImageCreatedMessage(imagePath), MB_OK | MB_ICONINFORMATION);
    else
        mountWanted_ =
            AfxMessageBox(ImageCreatedMessage(imagePath) + "\n\nMount it now?", MB_YESNO | MB_ICONQUESTION) == IDYES;
}
