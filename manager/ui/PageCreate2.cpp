/*
 * Lets the user choose the password, key files and cipher of a new image, and creates it on
 * Finish. The cipher is shown from the model each time the page becomes active; the password only
 * travels from the edits to the model, in PageToModel, on Back or Finish. Key files skip that path
 * and go to the model as soon as their dialog is accepted. Finish checks the edits first, then
 * stores them, and only then calls Validate, which reads the model alone.
 */
#include "manager/ui/PageCreate2.h"

#include <exception>
#include <filesystem>

#include "manager/core/PasswordGenerator.h"
#include "manager/ui/CreateResource.h"
#include "manager/ui/DialogGenPassword.h"
#include "manager/ui/EditPassword.h"
#include "manager/ui/FailureText.h"
#include "manager/ui/KeyFilesDialog.h"
#include "manager/ui/PasswordsMatch.h"
#include "platform/ui/MessageBox.h"

namespace {

const ControlTemplate CONTROLS[] = {
    {ControlKind::Static, IDC_STATIC, 7, 7, 32, 8, "Password"},
    {ControlKind::Edit, IDC_CREATE_PASSWORD, 19, 19, 138, 12, nullptr, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
    {ControlKind::PushButton, IDC_CREATE_GENERATE, 163, 19, 74, 13, "&Generate password", WS_TABSTOP},
    {ControlKind::Static, IDC_STATIC, 7, 35, 58, 8, "Confirm password"},
    {ControlKind::Edit, IDC_CREATE_CONFIRM, 19, 47, 138, 12, nullptr, ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
    {ControlKind::Static, IDC_STATIC, 7, 63, 55, 8, "Password quality"},
    {ControlKind::ProgressBar, IDC_CREATE_QUALITY_BAR, 19, 75, 138, 10, nullptr, PBS_SMOOTH},
    {ControlKind::Static, IDC_CREATE_QUALITY_TEXT, 161, 76, 50, 8, "128 bits"},
    // Beside the confirmation, above the quality text; hidden until a password is refused.
    {ControlKind::Static, IDC_CREATE_PASSWORD_REFUSED, 161, 37, 76, 36, PASSWORD_CANNOT_BE_USED, SS_NOPREFIX},
    {ControlKind::PushButton, IDC_CREATE_KEY_FILES, 19, 90, 49, 13, "&Key files", WS_TABSTOP},
    {ControlKind::Static, IDC_STATIC, 125, 93, 24, 8, "Cipher:"},
    {ControlKind::ComboBox, IDC_CREATE_CIPHER, 157, 91, 80, 30, nullptr, CBS_DROPDOWNLIST | WS_TABSTOP},
};

// Keep this order: TEMPLATE uses CONTROLS, REGISTERED uses TEMPLATE, and objects in a file are
// initialised in the order they are written.
const DialogTemplate TEMPLATE{IDD_CREATE_STEP2, "Create new image: step 2", 244, 110, WS_CHILD | DS_CONTROL, CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

// The model's cipher numbers are one higher than the combo box positions (AES is 1 in the model, 0
// in the list), so UpdateView and PageToModel translate between them.
constexpr int CIPHER_AES = 1;
constexpr int CIPHER_TWOFISH = 2;
// Shorter passwords are allowed only when the user says so.
constexpr std::uint32_t RECOMMENDED_PASSWORD_LENGTH = 12;

} // namespace

BEGIN_MESSAGE_MAP(PageCreate2, CPropertyPage)
ON_EN_CHANGE(IDC_CREATE_PASSWORD, &PageCreate2::OnPasswordChanged)
ON_BN_CLICKED(IDC_CREATE_GENERATE, &PageCreate2::OnGeneratePassword)
ON_BN_CLICKED(IDC_CREATE_KEY_FILES, &PageCreate2::OnKeyFiles)
END_MESSAGE_MAP()

PageCreate2::PageCreate2(CreateWizardModel& model) : CPropertyPage(TEMPLATE), View<PageCreate2>(model) {}

// The password edits are not exchanged into string members; EditPassword reads them where they are
// needed.
void PageCreate2::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_CREATE_CIPHER, cipher_);
    DDX_Text(dx, IDC_CREATE_QUALITY_TEXT, quality_);
    DDX_Control(dx, IDC_CREATE_QUALITY_BAR, bar_);
}

BOOL PageCreate2::OnInitDialog()
{
    // Must come first: the exchange it runs attaches cipher_ to its control, and the inserts below
    // need that.
    CPropertyPage::OnInitDialog();
    cipher_.InsertString(0, "AES-256");
    cipher_.InsertString(1, "Twofish-256");
    cipher_.SetCurSel(0);
    GetDlgItem(IDC_CREATE_PASSWORD_REFUSED)->ShowWindow(SW_HIDE);
    initialized_ = true;
    return TRUE;
}

BOOL PageCreate2::OnSetActive()
{
    GetParentSheet()->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    UpdateView();
    return CPropertyPage::OnSetActive();
}

void PageCreate2::UpdateView()
{
    // Before OnInitDialog has filled the combo box there is nothing to select in, so an early call
    // is ignored.
    if (!initialized_ || !GetSafeHwnd())
        return;
    if (Create().cipher == CIPHER_AES)
        cipher_.SetCurSel(0);
    else if (Create().cipher == CIPHER_TWOFISH)
        cipher_.SetCurSel(1);
    UpdateData(FALSE);
}

// A password that Finish would refuse has no strength: the bar stays empty and red, and the
// refusal is said beside it at once.
void PageCreate2::OnPasswordChanged()
{
    int strength = 0;
    bool refused = false;
    // An emptied edit gives 0 bits and no refusal; the characters are read only when there are
    // some.
    if (EditPassword::NarrowLength(*this, IDC_CREATE_PASSWORD) != 0) {
        const EditPassword password(*this, IDC_CREATE_PASSWORD);
        refused = !password.Representable();
        if (!refused)
            strength = PasswordStrengthBits(password.chars(), static_cast<std::int32_t>(password.length()));
    }
    bar_.SetPos(strength);
    quality_ = std::to_string(strength) + " bits";
    GetDlgItem(IDC_CREATE_PASSWORD_REFUSED)->ShowWindow(refused ? SW_SHOW : SW_HIDE);
    UpdateData(FALSE);
}

void PageCreate2::OnGeneratePassword()
{
    // The user copies the password from the generator's dialog; nothing comes back here.
    DialogGenPassword dialog(this);
    dialog.DoModal();
}

void PageCreate2::OnKeyFiles()
{
    std::vector<std::string> keyFiles;
    for (const std::filesystem::path& keyFile : Create().keyFiles)
        keyFiles.push_back(keyFile.string());
    KeyFilesDialog dialog(keyFiles, this);
    // On Cancel the model keeps its old list; on OK the whole list is replaced.
    if (dialog.DoModal() == IDOK)
        Create().keyFiles.assign(dialog.KeyFiles().begin(), dialog.KeyFiles().end());
}

void PageCreate2::PageToModel()
{
    UpdateData(TRUE);
    Create().SetPassword(EditPassword(*this, IDC_CREATE_PASSWORD));
    // With no selection (a negative index) the model keeps its cipher.
    const int selection = cipher_.GetCurSel();
    if (selection == 0)
        Create().cipher = CIPHER_AES;
    else if (selection == 1)
        Create().cipher = CIPHER_TWOFISH;
}

bool PageCreate2::Validate() const
{
    // Judges the model, not the controls, so PageToModel must have run before.
    const CreateWizardModel& model = Create();
    if (model.PasswordLength() == 0 && model.keyFiles.empty()) {
        AfxMessageBox("Password can't be empty, unless some key files specified", MB_OK | MB_ICONERROR);
        return false;
    }
    for (const std::filesystem::path& keyFile : model.keyFiles) {
        // With an error code, exists does not throw; a path that cannot be examined gives false
        // and counts as missing.
        std::error_code error;
        if (!std::filesystem::exists(keyFile, error)) {
            AfxMessageBox("Not all specified key files exists", MB_OK | MB_ICONERROR);
            return false;
        }
    }
    // An empty password with key files passes the first check but is asked about here, as 0 is
    // below 12; a length of 11 asks too, 12 does not.
    if (model.PasswordLength() < RECOMMENDED_PASSWORD_LENGTH)
        return AfxMessageBox("Your password is very short. Recommended length is not less then 12 symbols. Do you "
                             "want to continue with this password?",
                             MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
    return true;
}

LRESULT PageCreate2::OnWizardBack()
{
    // Returning -1 keeps the wizard on this step, with nothing stored.
    if (!PasswordsMatch(*this, IDC_CREATE_PASSWORD, IDC_CREATE_CONFIRM))
        return -1;
    PageToModel();
    return CPropertyPage::OnWizardBack();
}

BOOL PageCreate2::OnWizardFinish()
{
    try {
        if (!PasswordsMatch(*this, IDC_CREATE_PASSWORD, IDC_CREATE_CONFIRM))
            return FALSE;
        // A new password must reach the code page whole: the check the text-mode manager makes.
        if (!EditPassword(*this, IDC_CREATE_PASSWORD).Representable()) {
            AfxMessageBox(PASSWORD_NOT_IN_CODE_PAGE, MB_OK | MB_ICONERROR);
            return FALSE;
        }
        // Validate needs the new values in the model, so they stay there even when it then
        // refuses.
        PageToModel();
        if (!Validate())
            return FALSE;
        // Reached only after the checks above have passed; an exception from it is shown below and
        // the wizard stays open.
        Create().Create();
        return TRUE;
    } catch (const std::exception& error) {
        AfxMessageBox(ErrorText(error), MB_OK | MB_ICONERROR);
        return FALSE;
    }
}
