#include "manager/ui/DialogBackupHeader.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "base/SecureZero.h"
#include "crypto/ImageHeader.h"
#include "crypto/PasswordBuffer.h"
#include "manager/core/HeaderMaintenance.h"
#include "manager/core/ImageMount.h"
#include "manager/ui/EditPassword.h"
#include "manager/ui/FailureText.h"
#include "manager/ui/KeyFilesDialog.h"
#include "manager/ui/MountResource.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

namespace {

const ControlTemplate CONTROLS[] = {
    {ControlKind::GroupBox, IDC_STATIC, 7, 7, 244, 30, "Image file"},
    {ControlKind::Edit, IDC_BACKUP_IMAGE, 14, 18, 230, 12, nullptr, ES_READONLY | ES_AUTOHSCROLL | WS_BORDER},
    {ControlKind::GroupBox, IDC_STATIC, 7, 41, 244, 34, "Password"},
    {ControlKind::Edit, IDC_BACKUP_PASSWORD, 14, 53, 120, 12, nullptr,
     ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {ControlKind::PushButton, IDC_BACKUP_KEY_FILES, 139, 52, 50, 14, "&Key files", WS_TABSTOP},
    {ControlKind::PushButton, IDC_BACKUP_OPEN_IMAGE, 194, 52, 50, 14, "Open Image", WS_TABSTOP},
    {ControlKind::GroupBox, IDC_STATIC, 7, 79, 244, 34, "Image info"},
    {ControlKind::Static, IDC_STATIC, 14, 93, 28, 8, "Version"},
    {ControlKind::ComboBox, IDC_BACKUP_VERSION, 44, 91, 40, 47, nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
    {ControlKind::Static, IDC_STATIC, 96, 93, 72, 8, "Encryption algorithm"},
    {ControlKind::ComboBox, IDC_BACKUP_CIPHER, 170, 91, 74, 47, nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_DISABLED},
    {ControlKind::GroupBox, IDC_STATIC, 7, 117, 244, 34, "Backup file"},
    {ControlKind::Edit, IDC_BACKUP_PATH, 14, 130, 178, 12, nullptr, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {ControlKind::PushButton, IDC_BACKUP_BROWSE, 197, 129, 49, 14, "Browse", WS_TABSTOP},
    {ControlKind::PushButton, IDOK, 142, 158, 50, 14, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP},
    {ControlKind::PushButton, IDCANCEL, 201, 158, 50, 14, "Cancel", WS_TABSTOP},
};

const DialogTemplate TEMPLATE{
    IDD_BACKUP_HEADER, "Backup image header", 258, 179, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

// Entries of the version box: the empty one, then the formats in their order (V3 = 1, V4 = 2).
constexpr int VERSION_V3 = 1;
constexpr int VERSION_V4 = 2;

} // namespace

BEGIN_MESSAGE_MAP(DialogBackupHeader, CDialogEx)
ON_BN_CLICKED(IDC_BACKUP_BROWSE, &DialogBackupHeader::OnBrowse)
ON_BN_CLICKED(IDC_BACKUP_OPEN_IMAGE, &DialogBackupHeader::OnOpenImage)
ON_BN_CLICKED(IDC_BACKUP_KEY_FILES, &DialogBackupHeader::OnKeyFiles)
END_MESSAGE_MAP()

DialogBackupHeader::DialogBackupHeader(std::string imagePath, CWnd* parent)
    : CDialogEx(TEMPLATE, parent), imagePath_(std::move(imagePath))
{
}

void DialogBackupHeader::DoDataExchange(CDataExchange* dx)
{
    CDialogEx::DoDataExchange(dx);
    DDX_Text(dx, IDC_BACKUP_IMAGE, imagePath_);
    DDX_Text(dx, IDC_BACKUP_PATH, backupPath_);
    DDX_Control(dx, IDC_BACKUP_VERSION, version_);
    DDX_Control(dx, IDC_BACKUP_CIPHER, cipher_);
}

BOOL DialogBackupHeader::OnInitDialog()
{
    CDialogEx::OnInitDialog();
    for (const char* entry : {"", "V3", "V4"})
        version_.AddString(entry);
    for (const char* entry : {"", "AES", "Twofish"})
        cipher_.AddString(entry);
    version_.SetCurSel(0);
    cipher_.SetCurSel(0);
    // The image is given: the user types its password next (or picks the version).
    GetDlgItem(IDC_BACKUP_PASSWORD)->SetFocus();
    return FALSE;
}

// A name without an extension gets ".imghdr"; an existing file is refused at OK, whatever the
// save dialog's overwrite prompt was answered.
void DialogBackupHeader::OnBrowse()
{
    UpdateData(TRUE);
    CFileDialog dialog(FALSE, "imghdr", backupPath_.c_str(), OFN_OVERWRITEPROMPT | OFN_DONTADDTORECENT,
                       "Backup files|*.imghdr|All files|*.*||", this);
    dialog.SetTitle("Create image");
    if (dialog.DoModal() != IDOK)
        return;
    backupPath_ = dialog.GetPathName();
    UpdateData(FALSE);
}

// Finds the format and the cipher by opening the header with the password and key files. A
// failure to read the image or a key file is shown with its own text, as the other failures of
// the dialog are, and the dialog stays.
void DialogBackupHeader::OnOpenImage()
{
    try {
        const EditPassword typed(*this, IDC_BACKUP_PASSWORD);
        const Tessel::PasswordBuffer password(std::vector<std::filesystem::path>(keyFiles_.begin(), keyFiles_.end()),
                                              typed.data(), typed.length());
        ImageHeaderBuffer header = ReadImageHeader(imagePath_);
        Tessel::HeaderUnlockResult unlocked{};
        // The format of the trial that opened the header decides the backup's length, whatever
        // a damaged version byte says.
        const std::uint8_t format = UnlockImageHeader(header, password.data(), password.length(), unlocked);
        const std::uint32_t cipher = unlocked.cipher;
        Base::SecureZeroObject(unlocked);
        if (format != VERSION_V3 && format != VERSION_V4) {
            AfxMessageBox("Unable to open image", MB_OK | MB_ICONERROR);
            return;
        }
        version_.SetCurSel(format);
        cipher_.SetCurSel(cipher == 1 || cipher == 2 ? static_cast<int>(cipher) : 0);
    } catch (const std::exception& error) {
        AfxMessageBox(ErrorText(error), MB_OK | MB_ICONERROR);
    }
}

void DialogBackupHeader::OnKeyFiles()
{
    KeyFilesDialog dialog(keyFiles_, this);
    if (dialog.DoModal() == IDOK)
        keyFiles_ = dialog.KeyFiles();
}

void DialogBackupHeader::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    const int version = version_.GetCurSel();
    if (version != VERSION_V3 && version != VERSION_V4) {
        AfxMessageBox("Open image first or select version manually", MB_OK | MB_ICONWARNING);
        return;
    }
    try {
        BackupImageHeaderFile(imagePath_, backupPath_,
                              version == VERSION_V3 ? HEADER_BACKUP_V3_SIZE : HEADER_BACKUP_V4_SIZE);
    } catch (const std::exception& error) {
        AfxMessageBox(ErrorText(error), MB_OK | MB_ICONERROR);
        return;
    }
    EndDialog(IDOK);
}
