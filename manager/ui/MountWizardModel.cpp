/*
 * Keeps the wizard's password in a locked block and turns it, with the key files, into a fresh
 * PasswordBuffer for each check, mount or password change. Failures leave these operations as
 * exceptions. Mount only reads the model, while ChangePassword replaces the password and key files
 * after its dialog ends with OK.
 */
#include "manager/ui/MountWizardModel.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "manager/core/FavoritesManager.h"
#include "manager/core/ImageMount.h"
#include "manager/core/QXDriverControl.h"
#include "manager/ui/DialogChangePassword.h"
#include "manager/ui/MountFlags.h"

namespace {

// Shown when no driver could be opened; the pages that mount are disabled then.
constexpr char NO_DRIVER[] = "The driver is not available";

} // namespace

void MountWizardModel::SetPassword(const std::uint8_t* bytes, std::uint32_t length)
{
    // One byte at least, so that an empty password still has a block.
    Tessel::SecureBlock block(Tessel::GetSecureHeap(), length == 0 ? 1 : length);
    // Thrown before any member is touched, so the earlier password and its length stay as they
    // were.
    if (!block)
        throw std::runtime_error("The password is too long to be kept in locked memory");
    // With length 0 the source pointer is not read; the one-byte block stays and passwordLength_
    // says 0.
    if (length != 0)
        std::memcpy(block.data(), bytes, length);
    password_ = std::move(block);
    passwordLength_ = length;
}

Tessel::PasswordBuffer MountWizardModel::MakePasswordBuffer() const
{
    const std::vector<std::filesystem::path> files(keyFiles.begin(), keyFiles.end());
    return Tessel::PasswordBuffer(files, password_.data(), passwordLength_);
}

bool MountWizardModel::CanOpen() const
{
    const Tessel::PasswordBuffer password = MakePasswordBuffer();
    return CheckImagePassword(imagePath, password.data(), password.length());
}

void MountWizardModel::Mount() const
{
    const Tessel::PasswordBuffer password = MakePasswordBuffer();
    // The shared pointer is held in a local, so the driver client stays alive until the mount has
    // returned.
    const std::shared_ptr<QXDriverControl> control = GetDriverControl();
    if (!control)
        throw std::runtime_error(NO_DRIVER);
    MountImage(password.data(), password.length(), imagePath, *control, driveLetter,
               MountFlagsOf(readOnly, removable, useMountManager, preserveTimestamp));
    // Reached only when MountImage did not throw.
    if (addToFavorites) {
        FavoritesManager& store = GetFavoritesManager();
        store.Favorites.push_back(
            FavoriteImage{imagePath, driveLetter, readOnly, removable, useMountManager, preserveTimestamp});
        store.Changed();
    }
}

void MountWizardModel::ChangePassword(CWnd* parent)
{
    const Tessel::PasswordBuffer password = MakePasswordBuffer();
    // Checked before the dialog opens, so the user does not choose a new password for an image
    // that the current one cannot open.
    if (!CheckImagePassword(imagePath, password.data(), password.length()))
        throw std::invalid_argument(UNABLE_TO_OPEN_IMAGE);
    DialogChangePassword dialog(password.data(), password.length(), imagePath, parent);
    if (dialog.DoModal() != IDOK)
        return;
    // The old password no longer opens the image: the wizard goes on with the new one.
    keyFiles = dialog.NewKeyFiles();
    SetPassword(dialog.NewPassword(), dialog.NewPasswordLength());
    // Announced last, when key files and password both belong to the new state.
    Changed();
}
