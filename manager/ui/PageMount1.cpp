/*
 * Takes the image path, password and key files for mounting and lets the wizard go on only when
 * the image opens with them. Next and Change password share one route: PageToModel copies the page
 * into the model, then Validate tests the model. Browse and Key files write to the model directly,
 * and UpdateView brings the model back onto the page. The backup and restore buttons use only the
 * path as typed and leave the model alone.
 */
#include "manager/ui/PageMount1.h"

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "manager/ui/DialogBackupHeader.h"
#include "manager/ui/EditPassword.h"
#include "manager/ui/FailureText.h"
#include "manager/ui/KeyFilesDialog.h"
#include "manager/ui/MountResource.h"
#include "manager/ui/RestoreImageHeader.h"
#include "platform/system/CodePage.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

namespace {

const ControlTemplate CONTROLS[] = {
    {ControlKind::GroupBox, IDC_STATIC, 7, 7, 244, 49, "Image file"},
    {ControlKind::Edit, IDC_MOUNT_PATH, 14, 18, 178, 12, nullptr, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {ControlKind::PushButton, IDC_MOUNT_BROWSE, 197, 18, 49, 14, "Bro&wse", WS_TABSTOP},
    {ControlKind::CheckBox, IDC_MOUNT_DONT_ADD_TO_RECENT, 14, 38, 115, 10, "&Don't add to recent documents",
     WS_TABSTOP},
    {ControlKind::GroupBox, IDC_STATIC, 7, 59, 244, 48, "Password"},
    {ControlKind::Edit, IDC_MOUNT_PASSWORD, 14, 73, 162, 12, nullptr,
     ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {ControlKind::PushButton, IDC_MOUNT_CHANGE_PASSWORD, 181, 73, 65, 14, "&Change password", WS_TABSTOP},
    {ControlKind::PushButton, IDC_MOUNT_KEY_FILES, 14, 89, 50, 14, "&Key files", WS_TABSTOP},
    {ControlKind::GroupBox, IDC_STATIC, 7, 109, 244, 30, "Static"},
    {ControlKind::PushButton, IDC_MOUNT_BACKUP_HEADER, 13, 119, 86, 14, "Back&up image header", WS_TABSTOP},
    {ControlKind::PushButton, IDC_MOUNT_RESTORE_HEADER, 106, 119, 86, 14, "&Restore image header", WS_TABSTOP},
};

const DialogTemplate TEMPLATE{IDD_MOUNT_STEP1, "Mount image: step 1", 258, 146, WS_CHILD | WS_CAPTION, CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

bool Exists(const std::string& path)
{
    // The error code form does not throw, so a path that cannot be examined counts as missing.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

BEGIN_MESSAGE_MAP(PageMount1, CPropertyPage)
ON_BN_CLICKED(IDC_MOUNT_BROWSE, &PageMount1::OnBrowse)
ON_BN_CLICKED(IDC_MOUNT_CHANGE_PASSWORD, &PageMount1::OnChangePassword)
ON_BN_CLICKED(IDC_MOUNT_KEY_FILES, &PageMount1::OnKeyFiles)
ON_BN_CLICKED(IDC_MOUNT_BACKUP_HEADER, &PageMount1::OnBackupHeader)
ON_BN_CLICKED(IDC_MOUNT_RESTORE_HEADER, &PageMount1::OnRestoreHeader)
END_MESSAGE_MAP()

PageMount1::PageMount1(MountWizardModel& model) : CPropertyPage(TEMPLATE), View<PageMount1>(model) {}

void PageMount1::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, IDC_MOUNT_DONT_ADD_TO_RECENT, dontAddToRecent_);
    DDX_Text(dx, IDC_MOUNT_PATH, path_);
}

BOOL PageMount1::OnSetActive()
{
    GetParentSheet()->SetWizardButtons(PSWIZB_NEXT);
    UpdateView();
    return CPropertyPage::OnSetActive();
}

void PageMount1::UpdateView()
{
    if (!m_hWnd)
        return;
    const MountWizardModel& model = Wizard();
    // The box says the opposite of the model's flag: adding to recent documents is true when the
    // box is clear.
    dontAddToRecent_ = model.addToRecentDocuments ? BST_UNCHECKED : BST_CHECKED;
    path_ = model.imagePath;
    UpdateData(FALSE);
    EditPassword::Show(*this, IDC_MOUNT_PASSWORD, model.Password(), model.PasswordLength());
}

void PageMount1::PageToModel()
{
    // Refreshes path_ as well, which the catch blocks of Next and Change password pass on for
    // their message.
    UpdateData(TRUE);
    MountWizardModel& model = Wizard();
    model.addToRecentDocuments = dontAddToRecent_ != BST_CHECKED;
    model.imagePath = path_;
    // An existing image keeps the lossy conversion: a character the code page lacks is '?', as
    // when such a password sealed it.
    const EditPassword typed(*this, IDC_MOUNT_PASSWORD);
    model.SetPassword(typed.data(), typed.length());
}

bool PageMount1::Validate()
{
    // Reads only the model, so PageToModel must run first. An unreadable header or key file can
    // throw from here, so callers keep this call inside their try.
    const MountWizardModel& model = Wizard();
    const char* failure = nullptr;
    if (!Exists(model.imagePath)) {
        failure = IMAGE_FILE_DOES_NOT_EXIST;
    } else {
        for (const std::string& keyFile : model.keyFiles)
            if (!Exists(keyFile))
                failure = KEY_FILES_DO_NOT_EXIST;
        // The image is opened only once all files are found: with three key files and the second
        // missing, CanOpen is skipped and the key file message stays.
        if (failure == nullptr && !model.CanOpen())
            failure = UNABLE_TO_OPEN_IMAGE;
    }
    if (failure != nullptr)
        AfxMessageBox(failure, MB_OK | MB_ICONERROR);
    return failure == nullptr;
}

LRESULT PageMount1::OnWizardNext()
{
    try {
        PageToModel();
        // 0 lets the wizard move to the next step, -1 keeps it here.
        return Validate() ? 0 : -1;
    } catch (const std::exception& error) {
        // A header or key file that cannot be read: its own text.
        AfxMessageBox(ImageFailureText(error, path_), MB_OK | MB_ICONERROR);
        return -1;
    }
}

// The page shows the model again once the path is in it, which also puts the check box and the
// password edit back to the model's values.
void PageMount1::OnBrowse()
{
    // Reads the path and check box first, since both shape the chooser below.
    UpdateData(TRUE);
    // The chooser opens where the path typed so far leads.
    CFileDialog dialog(TRUE, nullptr, path_.c_str(), dontAddToRecent_ == BST_CHECKED ? OFN_DONTADDTORECENT : 0,
                       "Images|*.img|All files|*.*||", this);
    dialog.SetTitle("Open image");
    if (dialog.DoModal() != IDOK)
        return;
    // Store the path before calling Changed: the refresh copies imagePath into path_ and would
    // otherwise show the old one.
    Wizard().imagePath = dialog.GetPathName();
    Wizard().Changed();
}

void PageMount1::OnChangePassword()
{
    try {
        // The current password must open the image before the change starts, so this repeats the
        // checks of Next.
        PageToModel();
        if (!Validate())
            return;
        Wizard().ChangePassword(this);
    } catch (const std::exception& error) {
        // Also when the image changed since the check or the re-sealing failed: the wizard stays.
        AfxMessageBox(ImageFailureText(error, path_), MB_OK | MB_ICONERROR);
    }
}

void PageMount1::OnKeyFiles()
{
    // The list is not checked here; missing files come to light in Validate.
    KeyFilesDialog dialog(Wizard().keyFiles, this);
    if (dialog.DoModal() == IDOK)
        Wizard().keyFiles = dialog.KeyFiles();
}

// An empty or wrong path does nothing and says nothing.
void PageMount1::OnBackupHeader()
{
    // Works on the path as typed, which need not be in the model yet.
    UpdateData(TRUE);
    if (path_.empty() || !Exists(path_))
        return;
    DialogBackupHeader dialog(path_, this);
    dialog.DoModal();
}

void PageMount1::OnRestoreHeader()
{
    UpdateData(TRUE);
    // RestoreImageHeader ignores an empty or missing path and shows its own message boxes, so
    // neither is handled here.
    RestoreImageHeader(*this, path_);
}
