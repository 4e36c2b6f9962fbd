/*
 * Mounts a remembered image after asking for its password, starting from the favourite's path,
 * letter and options. OnOK and OnChangePassword begin alike: the fields are read, the typed text
 * and the key files are joined in a PasswordBuffer, and CheckImagePassword must accept it before
 * the image is mounted or re-sealed. A password change feeds back into the field and keyFiles_, so
 * the next OK uses the new values. Standard exceptions in these two are shown in a message box and
 * leave the dialog open.
 */
#include "manager/ui/DialogMountFavorite.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "crypto/PasswordBuffer.h"
#include "manager/core/FileSystemProblem.h"
#include "manager/core/ImageMount.h"
#include "manager/core/QXDriverControl.h"
#include "manager/ui/DialogChangePassword.h"
#include "manager/ui/DialogMakeFileSystem.h"
#include "manager/ui/EditPassword.h"
#include "manager/ui/FailureText.h"
#include "manager/ui/FreeDriveLetters.h"
#include "manager/ui/KeyFilesDialog.h"
#include "manager/ui/MountFlags.h"
#include "manager/ui/MountResource.h"
#include "platform/ui/MessageBox.h"

namespace {

const ControlTemplate CONTROLS[] = {
    {ControlKind::GroupBox, IDC_STATIC, 7, 7, 199, 34, "Image file"},
    {ControlKind::Edit, IDC_FAVORITE_PATH, 14, 18, 178, 12, nullptr, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {ControlKind::GroupBox, IDC_STATIC, 7, 46, 155, 93, "Mount options"},
    {ControlKind::ComboBox, IDC_FAVORITE_LETTER, 27, 59, 30, 47, nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
    {ControlKind::Static, IDC_STATIC, 65, 62, 37, 8, "Drive letter"},
    {ControlKind::CheckBox, IDC_FAVORITE_READ_ONLY, 29, 75, 78, 10, "Mount as &read-only", WS_TABSTOP},
    {ControlKind::CheckBox, IDC_FAVORITE_REMOVABLE, 29, 90, 101, 10, "Mount as remo&vable media", WS_TABSTOP},
    {ControlKind::CheckBox, IDC_FAVORITE_USE_MOUNT_MANAGER, 29, 105, 80, 10, "&Use mount manager", WS_TABSTOP},
    {ControlKind::CheckBox, IDC_FAVORITE_PRESERVE_TIMESTAMP, 29, 120, 100, 10, "&Preserve image timestamp", WS_TABSTOP},
    {ControlKind::GroupBox, IDC_STATIC, 7, 141, 244, 48, "Password"},
    {ControlKind::Edit, IDC_FAVORITE_PASSWORD, 14, 155, 162, 12, nullptr,
     ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {ControlKind::PushButton, IDC_FAVORITE_CHANGE_PASSWORD, 181, 155, 65, 14, "&Change password", WS_TABSTOP},
    {ControlKind::PushButton, IDC_FAVORITE_KEY_FILES, 14, 171, 50, 14, "&Key files", WS_TABSTOP},
    {ControlKind::PushButton, IDOK, 142, 198, 50, 14, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP},
    {ControlKind::PushButton, IDCANCEL, 201, 198, 50, 14, "Cancel", WS_TABSTOP},
};

const DialogTemplate TEMPLATE{
    IDD_MOUNT_FAVORITE, "Mount favorite image", 258, 219, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, CONTROLS};
// Objects of one source file are initialised in the order of their definition, so TEMPLATE has to
// stand above its registration.
const TemplateRegistration REGISTERED{TEMPLATE};

int Check(bool value) { return value ? BST_CHECKED : BST_UNCHECKED; }

std::vector<std::filesystem::path> Paths(const std::vector<std::string>& files)
{
    return std::vector<std::filesystem::path>(files.begin(), files.end());
}

} // namespace

BEGIN_MESSAGE_MAP(DialogMountFavorite, CDialogEx)
ON_BN_CLICKED(IDC_FAVORITE_CHANGE_PASSWORD, &DialogMountFavorite::OnChangePassword)
ON_BN_CLICKED(IDC_FAVORITE_KEY_FILES, &DialogMountFavorite::OnKeyFiles)
END_MESSAGE_MAP()

DialogMountFavorite::DialogMountFavorite(const FavoriteImage& favorite, CWnd* parent)
    : CDialogEx(TEMPLATE, parent), imagePath_(favorite.imagePath), readOnly_(Check(favorite.readOnly)),
      removable_(Check(favorite.removable)), useMountManager_(Check(favorite.useMountManager)),
      preserveTimestamp_(Check(favorite.preserveTimestamp)), favorite_(favorite)
{
}

void DialogMountFavorite::DoDataExchange(CDataExchange* dx)
{
    CDialogEx::DoDataExchange(dx);
    DDX_Text(dx, IDC_FAVORITE_PATH, imagePath_);
    DDX_Check(dx, IDC_FAVORITE_READ_ONLY, readOnly_);
    DDX_Check(dx, IDC_FAVORITE_REMOVABLE, removable_);
    DDX_Check(dx, IDC_FAVORITE_USE_MOUNT_MANAGER, useMountManager_);
    DDX_Check(dx, IDC_FAVORITE_PRESERVE_TIMESTAMP, preserveTimestamp_);
    // Only attaches the combo box; OnOK reads the choice by index. The password field is not
    // exchanged here: EditPassword reads it when it is needed, so no member of the dialog holds
    // it.
    DDX_Control(dx, IDC_FAVORITE_LETTER, letter_);
}

BOOL DialogMountFavorite::OnInitDialog()
{
    CDialogEx::OnInitDialog();
    // Comes after the base call, whose data exchange attaches letter_; before that the combo box
    // has no window to fill.
    letters_ = FreeDriveLetters();
    // Entries are added in the order of letters_, and the box has no CBS_SORT style, so an index
    // in the box is the same index in letters_. OnOK relies on that.
    for (const char16_t letter : letters_)
        letter_.AddString(std::string(1, static_cast<char>(letter)));
    if (!letters_.empty()) {
        // With D, E and S free, a favourite on S selects index 2; one on F, which is not offered,
        // falls back to index 0, the letter D. With no free letter nothing is selected.
        const auto offered = std::find(letters_.begin(), letters_.end(), favorite_.driveLetter);
        letter_.SetCurSel(offered == letters_.end() ? 0 : static_cast<int>(offered - letters_.begin()));
    }
    // The path, letter and options come from the favourite: the user types the password next.
    GetDlgItem(IDC_FAVORITE_PASSWORD)->SetFocus();
    // FALSE tells the dialog manager that the focus has been set; TRUE would let it move the focus
    // to the first tab stop.
    return FALSE;
}

void DialogMountFavorite::OnChangePassword()
{
    // Brings in the path as edited, since the image to re-seal is the one in the field, which may
    // differ from the favourite's.
    if (!UpdateData(TRUE))
        return;
    try {
        const EditPassword typed(*this, IDC_FAVORITE_PASSWORD);
        const Tessel::PasswordBuffer password(Paths(keyFiles_), typed.data(), typed.length());
        // DialogChangePassword takes the current password bytes as already checked, so this test
        // must come first.
        if (!CheckImagePassword(imagePath_, password.data(), password.length())) {
            AfxMessageBox("Unable to open image", MB_OK | MB_ICONERROR);
            return;
        }
        DialogChangePassword dialog(password.data(), password.length(), imagePath_, this);
        if (dialog.DoModal() != IDOK)
            return;
        // The old password no longer opens the image: the dialog goes on with the new one.
        keyFiles_ = dialog.NewKeyFiles();
        // The new password goes back into the field, where OnOK reads it together with the new key
        // files. Updating only one of the two could leave a pair that does not match the re-sealed
        // header.
        EditPassword::Show(*this, IDC_FAVORITE_PASSWORD, dialog.NewPassword(), dialog.NewPasswordLength());
    } catch (const std::exception& error) {
        // A missing image or an unreadable key file: said here, and the dialog stays.
        AfxMessageBox(ImageFailureText(error, imagePath_), MB_OK | MB_ICONERROR);
    }
}

void DialogMountFavorite::OnKeyFiles()
{
    KeyFilesDialog dialog(keyFiles_, this);
    if (dialog.DoModal() == IDOK)
        keyFiles_ = dialog.KeyFiles();
}

void DialogMountFavorite::OnOK()
{
    std::optional<char> asked; // the letter a refused mount asked for
    try {
        if (!UpdateData(TRUE))
            return;
        const int selection = letter_.GetCurSel();
        // GetCurSel gives -1 when nothing is selected, so the sign is tested before the cast to an
        // unsigned index.
        if (letters_.empty() || selection < 0 || static_cast<std::size_t>(selection) >= letters_.size()) {
            AfxMessageBox(NO_FREE_DRIVE_LETTER, MB_OK | MB_ICONERROR);
            return;
        }
        const EditPassword typed(*this, IDC_FAVORITE_PASSWORD);
        const Tessel::PasswordBuffer password(Paths(keyFiles_), typed.data(), typed.length());
        if (!CheckImagePassword(imagePath_, password.data(), password.length())) {
            AfxMessageBox("Unable to open image", MB_OK | MB_ICONERROR);
            return;
        }
        const std::shared_ptr<QXDriverControl> control = GetDriverControl();
        if (!control)
            throw std::runtime_error("The driver is not available");
        const char16_t letter = letters_[static_cast<std::size_t>(selection)];
        // Set only now, so that an earlier error, such as a missing driver, is reported without a
        // letter.
        asked = static_cast<char>(letter);
        MountImage(password.data(), password.length(), imagePath_, *control, letter,
                   MountFlagsOf(readOnly_ == BST_CHECKED, removable_ == BST_CHECKED, useMountManager_ == BST_CHECKED,
                                preserveTimestamp_ == BST_CHECKED));
        // Mounted, but its files are not reachable: the user learns why.
        const std::string problem = FileSystemNotMountedMessage(char(letter));
        if (!problem.empty())
            AfxMessageBox(problem.c_str(), MB_OK | MB_ICONWARNING);
        // A writable disk without a file system is offered one, as a blank disk is.
        else if (readOnly_ != BST_CHECKED)
            OfferFileSystem(char(letter), this);
    } catch (const std::exception& error) {
        AfxMessageBox(ImageFailureText(error, imagePath_, asked), MB_OK | MB_ICONERROR);
        return;
    }
    // Reached after a warning or a declined file system as well, because the image is mounted by
    // then.
    EndDialog(IDOK);
}
