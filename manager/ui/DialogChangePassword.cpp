/*
 * Runs the dialog that re-seals an image under a new password. The constructor keeps a
 * locked-memory copy of the current password and prepares the random generator; typing updates the
 * quality bar, and the key files dialog fills newKeyFiles_. OK checks the input, combines the
 * typed password with the key files and passes the old and new passwords to ChangeImagePassword.
 * Only after that succeeds is the typed password kept in newPassword_ and the dialog closed.
 */
#include "manager/ui/DialogChangePassword.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "crypto/PasswordBuffer.h"
#include "manager/core/HeaderMaintenance.h"
#include "manager/core/PasswordGenerator.h"
#include "manager/core/RandomGenerator.h"
#include "manager/core/UserMessages.h"
#include "manager/ui/DialogGenPassword.h"
#include "manager/ui/EditPassword.h"
#include "manager/ui/FailureText.h"
#include "manager/ui/KeyFilesDialog.h"
#include "manager/ui/MountResource.h"
#include "manager/ui/PasswordsMatch.h"
#include "platform/ui/MessageBox.h"

namespace {

// Shared by both password boxes, so that they mask and scroll alike.
constexpr DWORD PASSWORD_EDIT = ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

const ControlTemplate CONTROLS[] = {
    {ControlKind::Static, IDC_STATIC, 7, 7, 48, 8, "New password"},
    {ControlKind::Edit, IDC_CHANGE_PASSWORD, 19, 19, 138, 12, nullptr, PASSWORD_EDIT},
    {ControlKind::PushButton, IDC_CHANGE_GENERATE, 161, 19, 74, 14, "&Generate password", WS_TABSTOP},
    {ControlKind::Static, IDC_STATIC, 7, 35, 58, 8, "Confirm password"},
    {ControlKind::Edit, IDC_CHANGE_CONFIRM, 19, 47, 138, 12, nullptr, PASSWORD_EDIT},
    {ControlKind::Static, IDC_STATIC, 7, 63, 55, 8, "Password quality"},
    {ControlKind::ProgressBar, IDC_CHANGE_QUALITY_BAR, 19, 75, 138, 10, nullptr, PBS_SMOOTH | WS_BORDER},
    {ControlKind::Static, IDC_CHANGE_QUALITY_TEXT, 161, 76, 50, 8, "128 bits"},
    // Beside the confirmation, above the quality text; hidden until a password is refused.
    {ControlKind::Static, IDC_CHANGE_PASSWORD_REFUSED, 161, 37, 76, 36, PASSWORD_CANNOT_BE_USED, SS_NOPREFIX},
    {ControlKind::PushButton, IDC_CHANGE_KEY_FILES, 19, 92, 50, 14, "&Key files", WS_TABSTOP},
    {ControlKind::PushButton, IDOK, 131, 92, 50, 14, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP},
    {ControlKind::PushButton, IDCANCEL, 185, 92, 50, 14, "Cancel", WS_TABSTOP},
};

const DialogTemplate TEMPLATE{
    IDD_CHANGE_PASSWORD, "Change password", 242, 113, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, CONTROLS};
// Needs TEMPLATE to be constructed first, so it stays below it.
const TemplateRegistration REGISTERED{TEMPLATE};

// Passwords shorter than this get the question whether to go on with them.
constexpr std::uint32_t RECOMMENDED_LENGTH = 12;

// Returns an owning block, so the copy no longer depends on the caller's bytes.
Tessel::SecureBlock CopyToLockedMemory(const std::uint8_t* bytes, std::uint32_t length)
{
    // An empty password still gets one byte, so that a false block means a failed allocation and
    // not a length of 0. The true length is kept separately by the callers.
    Tessel::SecureBlock block(Tessel::GetSecureHeap(), length == 0 ? 1 : length);
    if (!block)
        throw std::runtime_error("The password is too long to be kept in locked memory");
    if (length != 0)
        std::memcpy(block.data(), bytes, length);
    return block;
}

} // namespace

BEGIN_MESSAGE_MAP(DialogChangePassword, CDialogEx)
ON_EN_CHANGE(IDC_CHANGE_PASSWORD, &DialogChangePassword::OnPasswordChanged)
ON_BN_CLICKED(IDC_CHANGE_GENERATE, &DialogChangePassword::OnGeneratePassword)
ON_BN_CLICKED(IDC_CHANGE_KEY_FILES, &DialogChangePassword::OnKeyFiles)
END_MESSAGE_MAP()

DialogChangePassword::DialogChangePassword(const std::uint8_t* currentPassword, std::uint32_t currentLength,
                                           std::string imagePath, CWnd* parent)
    : CDialogEx(TEMPLATE, parent), imagePath_(std::move(imagePath)),
      current_(CopyToLockedMemory(currentPassword, currentLength)), currentLength_(currentLength)
{
    // With an error code exists returns false instead of throwing, so a path that cannot be
    // examined counts as missing too.
    std::error_code error;
    if (!std::filesystem::exists(imagePath_, error))
        throw std::invalid_argument("The image file does not exists");
    // Comes after the check, so a missing image throws before the generator is set up. OnOK later
    // draws on the same generator.
    EnsureRandomInitialized(*GetRandomGenerator());
}

void DialogChangePassword::DoDataExchange(CDataExchange* dx)
{
    CDialogEx::DoDataExchange(dx);
    DDX_Control(dx, IDC_CHANGE_QUALITY_BAR, quality_);
    DDX_Text(dx, IDC_CHANGE_QUALITY_TEXT, qualityText_);
}

BOOL DialogChangePassword::OnInitDialog()
{
    // The base class comes first, since its data exchange attaches quality_ to the bar that
    // OnPasswordChanged moves.
    CDialogEx::OnInitDialog();
    GetDlgItem(IDC_CHANGE_PASSWORD_REFUSED)->ShowWindow(SW_HIDE);
    return TRUE;
}

// A password that OK would refuse has no strength: the bar stays empty and red, and the refusal
// is said beside it at once.
void DialogChangePassword::OnPasswordChanged()
{
    std::int32_t bits = 0;
    bool refused = false;
    // An empty box skips the copy and shows 0 bits without a refusal.
    if (EditPassword::NarrowLength(*this, IDC_CHANGE_PASSWORD) != 0) {
        const EditPassword typed(*this, IDC_CHANGE_PASSWORD);
        refused = !typed.Representable();
        if (!refused)
            bits = PasswordStrengthBits(typed.chars(), static_cast<std::int32_t>(typed.length()));
    }
    GetDlgItem(IDC_CHANGE_PASSWORD_REFUSED)->ShowWindow(refused ? SW_SHOW : SW_HIDE);
    quality_.SetPos(bits);
    char text[32];
    std::snprintf(text, sizeof text, "%d bits", bits);
    qualityText_ = text;
    // Writes qualityText_ to its control through DoDataExchange; the password boxes are not part
    // of that exchange, so what the user is typing stays untouched.
    UpdateData(FALSE);
}

// The generated password is for the user to copy; nothing is taken over.
void DialogChangePassword::OnGeneratePassword()
{
    DialogGenPassword generator(this);
    generator.DoModal();
}

void DialogChangePassword::OnKeyFiles()
{
    // The dialog starts from the present list, and its result is taken only on OK, so cancelling
    // keeps the earlier choice.
    KeyFilesDialog dialog(newKeyFiles_, this);
    if (dialog.DoModal() == IDOK)
        newKeyFiles_ = dialog.KeyFiles();
}

void DialogChangePassword::OnOK()
{
    // The two boxes are compared before anything else; on a mismatch the dialog stays open.
    if (!PasswordsMatch(*this, IDC_CHANGE_PASSWORD, IDC_CHANGE_CONFIRM))
        return;
    try {
        const EditPassword typed(*this, IDC_CHANGE_PASSWORD);
        // A new password must reach the code page whole: the check the text-mode manager makes.
        if (!typed.Representable()) {
            AfxMessageBox(PASSWORD_NOT_IN_CODE_PAGE, MB_OK | MB_ICONERROR);
            return;
        }
        // Collected in the order of the list, which must be kept because the order of key files is
        // part of the key.
        std::vector<std::filesystem::path> keyFiles;
        for (const std::string& file : newKeyFiles_) {
            std::error_code error;
            // Checked for each file before the header is touched; an error while looking counts as
            // missing.
            if (!std::filesystem::exists(file, error)) {
                AfxMessageBox("Not all specified key files exists", MB_OK | MB_ICONERROR);
                return;
            }
            keyFiles.emplace_back(file);
        }
        // Either part alone will do: key files with an empty password pass here, but still get the
        // question about a short password below, as 0 is less than 12.
        if (typed.length() == 0 && keyFiles.empty()) {
            AfxMessageBox("Password can't be empty, unless some key files specified", MB_OK | MB_ICONERROR);
            return;
        }
        // A length of 11 asks and 12 does not. Any answer but Yes returns to the dialog with
        // nothing changed.
        if (typed.length() < RECOMMENDED_LENGTH &&
            AfxMessageBox("Your password is very short. Recommended length is not less then 12 symbols. Do you want "
                          "to continue with this password?",
                          MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
            return;
        const Tessel::PasswordBuffer password(keyFiles, typed.data(), typed.length());
        // The current password goes in as the bytes the constructor copied, the new one as the
        // combination of key files and typed characters.
        ChangeImagePassword(*GetRandomGenerator(), imagePath_, current_.data(), currentLength_, password.data(),
                            password.length());
        // Reached only when the change did not throw, so a refused attempt leaves newPassword_ as
        // it was. It holds the typed characters alone, without the key files, and has to be copied
        // here because typed ends with this block.
        newPassword_ = CopyToLockedMemory(typed.data(), typed.length());
        newPasswordLength_ = typed.length();
    } catch (const std::exception& error) {
        // A refused re-sealing (the image mounted or gone, a key file unreadable) leaves the header
        // as it was; the user can put that right and try again.
        AfxMessageBox(ImageFailureText(error, imagePath_), MB_OK | MB_ICONERROR);
        // Leaves the dialog open, skipping the success message and EndDialog.
        return;
    }
    AfxMessageBox(PasswordChangedMessage(imagePath_), MB_OK | MB_ICONINFORMATION);
    EndDialog(IDOK);
}
