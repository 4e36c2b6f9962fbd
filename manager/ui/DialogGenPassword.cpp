/*
 * Draws a random password from the ticked character classes or a typed set and shows it in an edit
 * field. A click on Generate carries the fields into the members, checks the length, folds the
 * boxes into option bits, narrows the custom set to code-page bytes and hands the result to
 * GeneratePassword. The password is held in locked memory as 8-bit characters and converted to
 * UTF-8 for display. A refused input returns before a new password is drawn, so the one shown
 * before stays.
 */
#include "manager/ui/DialogGenPassword.h"

#include <cstring>
#include <set>
#include <stdexcept>

#include "base/SecureZero.h"
#include "manager/core/PasswordGenerator.h"
#include "manager/core/RandomGenerator.h"
#include "manager/ui/CreateResource.h"
#include "platform/system/CodePage.h"
#include "platform/ui/Button.h"
#include "platform/ui/MessageBox.h"

namespace {

constexpr DWORD CHECK = WS_TABSTOP;

const ControlTemplate CONTROLS[] = {
    {ControlKind::GroupBox, IDC_STATIC, 7, 7, 207, 138, "Options"},
    {ControlKind::CheckBox, IDC_GEN_UPPER, 14, 18, 190, 10, "Use &upper characters", CHECK},
    {ControlKind::CheckBox, IDC_GEN_LOWER, 14, 32, 190, 10, "Use &lower characters", CHECK},
    {ControlKind::CheckBox, IDC_GEN_NUMBERS, 14, 46, 190, 10, "Use &numbers", CHECK},
    {ControlKind::CheckBox, IDC_GEN_SPECIAL, 14, 60, 190, 10, "Use special &symbols (!,@,~,...)", CHECK},
    {ControlKind::CheckBox, IDC_GEN_EASY_TO_READ, 14, 75, 190, 10, "Use easy-to-read symbols only", CHECK},
    {ControlKind::CheckBox, IDC_GEN_CUSTOM, 14, 89, 190, 10, "Use &custom set", CHECK},
    {ControlKind::Edit, IDC_GEN_CUSTOM_SET, 22, 102, 184, 12, nullptr, ES_AUTOHSCROLL | WS_DISABLED | WS_TABSTOP},
    {ControlKind::Static, IDC_STATIC, 14, 117, 54, 8, "Password length"},
    {ControlKind::Edit, IDC_GEN_LENGTH, 22, 127, 44, 12, nullptr, ES_NUMBER | WS_TABSTOP},
    {ControlKind::Edit, IDC_GEN_PASSWORD, 7, 148, 207, 12, nullptr, ES_AUTOHSCROLL | WS_TABSTOP},
    {ControlKind::PushButton, IDC_GEN_GENERATE, 52, 165, 50, 14, "&Generate", WS_TABSTOP},
    {ControlKind::PushButton, IDOK, 107, 165, 50, 14, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP},
    {ControlKind::PushButton, IDCANCEL, 164, 165, 50, 14, "Cancel", WS_TABSTOP},
};

const DialogTemplate TEMPLATE{
    IDD_GEN_PASSWORD, "Generate password", 221, 186, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

} // namespace

BEGIN_MESSAGE_MAP(DialogGenPassword, CDialogEx)
ON_BN_CLICKED(IDC_GEN_CUSTOM, &DialogGenPassword::OnCustomSet)
ON_BN_CLICKED(IDC_GEN_GENERATE, &DialogGenPassword::OnGenerate)
END_MESSAGE_MAP()

DialogGenPassword::DialogGenPassword(CWnd* parent) : CDialogEx(TEMPLATE, parent)
{
    // OnGenerate draws from this same generator without checking it again, so the initialisation
    // has to come first.
    EnsureRandomInitialized(*GetRandomGenerator());
}

void DialogGenPassword::DoDataExchange(CDataExchange* dx)
{
    CDialogEx::DoDataExchange(dx);
    DDX_Check(dx, IDC_GEN_UPPER, upper_);
    DDX_Check(dx, IDC_GEN_LOWER, lower_);
    DDX_Check(dx, IDC_GEN_NUMBERS, numbers_);
    DDX_Check(dx, IDC_GEN_SPECIAL, special_);
    DDX_Check(dx, IDC_GEN_EASY_TO_READ, easyToRead_);
    DDX_Check(dx, IDC_GEN_CUSTOM, custom_);
    DDX_Text(dx, IDC_GEN_CUSTOM_SET, customSet_);
    // Exchanged last: when the text is no number, the boxes and the set above have already reached
    // their members.
    DDX_Text(dx, IDC_GEN_LENGTH, length_);
}

BOOL DialogGenPassword::OnInitDialog()
{
    CDialogEx::OnInitDialog();
    GetDlgItem(IDC_GEN_CUSTOM_SET)->EnableWindow(custom_ == BST_CHECKED);
    return TRUE;
}

std::uint32_t DialogGenPassword::Options() const
{
    // Each ticked box adds its own bit, and the custom bit joins the others instead of replacing
    // them. With the members' initial values the result is PASSWORD_UPPER | PASSWORD_LOWER |
    // PASSWORD_DIGITS.
    std::uint32_t options = 0;
    if (upper_ == BST_CHECKED)
        options |= PASSWORD_UPPER;
    if (lower_ == BST_CHECKED)
        options |= PASSWORD_LOWER;
    if (numbers_ == BST_CHECKED)
        options |= PASSWORD_DIGITS;
    if (special_ == BST_CHECKED)
        options |= PASSWORD_SPECIAL;
    if (easyToRead_ == BST_CHECKED)
        options |= PASSWORD_EASY_TO_READ;
    if (custom_ == BST_CHECKED)
        options |= PASSWORD_CUSTOM;
    return options;
}

void DialogGenPassword::OnCustomSet()
{
    UpdateData(TRUE);
    // The box itself decides, also when the length field held no number and the exchange stopped.
    const auto* box = dynamic_cast<const CButton*>(GetDlgItem(IDC_GEN_CUSTOM));
    const bool checked = box != nullptr ? box->GetCheck() == BST_CHECKED : custom_ == BST_CHECKED;
    GetDlgItem(IDC_GEN_CUSTOM_SET)->EnableWindow(checked);
}

void DialogGenPassword::OnGenerate()
{
    if (!UpdateData(TRUE))
        return;
    // The edit takes digits only as typed; a pasted 0 or negative number asks for a usable one.
    if (length_ < 1 || length_ > MAX_GENERATED_PASSWORD_LENGTH) {
        AfxMessageBox("The password length should be from 1 to " + std::to_string(MAX_GENERATED_PASSWORD_LENGTH) +
                          " characters",
                      MB_OK | MB_ICONERROR);
        return;
    }
    const std::uint32_t options = Options();
    // Stays empty when the custom box is not ticked, even if the disabled field still holds text.
    std::string custom;
    if (options & PASSWORD_CUSTOM) {
        // The set is typed as UTF-8; the generator draws 8-bit characters of the code page.
        if (const std::string lost = Platform::UnrepresentableCharacters(customSet_.data(), customSet_.size());
            !lost.empty()) {
            AfxMessageBox("The custom set holds characters that the Windows-1252 code page cannot represent: " + lost,
                          MB_OK | MB_ICONERROR);
            return;
        }
        // A character takes at least one byte in UTF-8 and exactly one in the code page, so the
        // size of the source is room enough: "aé€" is 6 bytes as typed and 3 after the conversion,
        // and resize drops the rest.
        std::string narrow(customSet_.size(), '\0');
        narrow.resize(Platform::Utf8ToAnsi(customSet_.data(), customSet_.size(),
                                           reinterpret_cast<std::uint8_t*>(narrow.data()), narrow.size()));
        // Sorts the bytes and removes repeats, so "abba" is passed on as "ab".
        const std::set<char> distinct(narrow.begin(), narrow.end());
        custom.assign(distinct.begin(), distinct.end());
    }

    // A length of 20 asks for 21 bytes for the password and 61 for the text shown. The euro sign
    // is one of the characters that need the full 3 bytes.
    const auto length = static_cast<std::size_t>(length_);
    // Zero-filled, one byte longer than the password, so that the result is always terminated.
    Tessel::SecureBlock generated(Tessel::GetSecureHeap(), length + 1);
    // The text shown: each 8-bit character takes at most 3 bytes of UTF-8.
    Tessel::SecureBlock shown(Tessel::GetSecureHeap(), 3 * length + 1);
    if (!generated || !shown)
        throw std::runtime_error("The password is too long to be kept in locked memory");
    GeneratePassword(reinterpret_cast<char*>(generated.data()), length_, options, *GetRandomGenerator(), custom);
    // Replaced only after GeneratePassword has returned: if that throws, the earlier password
    // stays in generated_.
    generated_ = std::move(generated);
    // The scan ends at the first zero byte or after length characters, so it does not depend on
    // the terminator.
    const std::size_t made = ::strnlen(reinterpret_cast<const char*>(generated_.data()), length);
    const std::size_t utf8 =
        Platform::AnsiToUtf8(generated_.data(), made, reinterpret_cast<char*>(shown.data()), shown.size() - 1);
    std::string text(reinterpret_cast<const char*>(shown.data()), utf8);
    SetDlgItemText(IDC_GEN_PASSWORD, text);
    // This string lies outside the locked heap, so its characters are overwritten as soon as the
    // edit field has been given the text.
    Base::SecureZero(text.data(), text.size());
}
