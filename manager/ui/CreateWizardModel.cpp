#include "manager/ui/CreateWizardModel.h"

#include <cstring>
#include <stdexcept>

#include "crypto/PasswordBuffer.h"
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
    if (dialog.StoppedByCancel())
        AfxMessageBox("Image creation cancelled; the partly filled image was left in place: " + imagePath.string(),
                      MB_OK | MB_ICONINFORMATION);
}
