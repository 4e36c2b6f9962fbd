/*
 * Takes the path, size and options of a new image and carries them between the controls, the
 * page's members and the shared model. UpdateView goes from model to controls. OnWizardNext goes
 * the other way: UpdateData fills the members, PageToModel converts them and Validate judges the
 * model. Conversion errors are thrown and shown in OnWizardNext, which then keeps the wizard on
 * this page.
 */
#include "manager/ui/PageCreate1.h"

#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include <boost/lexical_cast.hpp>

#include "manager/ui/CreateResource.h"
#include "manager/ui/FailureText.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

namespace {

const ControlTemplate CONTROLS[] = {
    {ControlKind::GroupBox, IDC_STATIC, 7, 7, 244, 36, "Select image name and location"},
    {ControlKind::Edit, IDC_CREATE_PATH, 15, 21, 178, 12, nullptr, ES_AUTOHSCROLL | WS_TABSTOP},
    {ControlKind::PushButton, IDC_CREATE_BROWSE, 197, 21, 50, 14, "Bro&wse", WS_TABSTOP},
    {ControlKind::GroupBox, IDC_STATIC, 7, 45, 244, 36, "Image size"},
    {ControlKind::Edit, IDC_CREATE_SIZE, 15, 59, 58, 12, nullptr, ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP},
    {ControlKind::ComboBox, IDC_CREATE_SIZE_UNIT, 79, 59, 35, 30, nullptr, CBS_DROPDOWNLIST | WS_TABSTOP},
    {ControlKind::Static, IDC_STATIC, 121, 61, 105, 8, "Recommended minimum 16 Mb"},
    {ControlKind::CheckBox, IDC_CREATE_QUICK_FORMAT, 7, 86, 57, 10, "&Quick format", WS_TABSTOP},
    {ControlKind::CheckBox, IDC_CREATE_DONT_ADD_TO_RECENT, 7, 101, 115, 10, "&Don't add to recent documents",
     WS_TABSTOP},
};

const DialogTemplate TEMPLATE{IDD_CREATE_STEP1, "Create new image: step 1", 258, 118, WS_CHILD | DS_CONTROL, CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

// The unit numbers are also the positions in the combo box, so InsertString, SetCurSel and
// GetCurSel have to agree on them.
constexpr int UNIT_MB = 0;
constexpr int UNIT_GB = 1;
constexpr unsigned MB_SHIFT = 20;
constexpr unsigned GB_SHIFT = 30;

} // namespace

BEGIN_MESSAGE_MAP(PageCreate1, CPropertyPage)
ON_BN_CLICKED(IDC_CREATE_BROWSE, &PageCreate1::OnBrowse)
END_MESSAGE_MAP()

PageCreate1::PageCreate1(CreateWizardModel& model) : CPropertyPage(TEMPLATE), View<PageCreate1>(model) {}

void PageCreate1::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, IDC_CREATE_DONT_ADD_TO_RECENT, dontAddToRecent_);
    DDX_Text(dx, IDC_CREATE_PATH, path_);
    DDX_Text(dx, IDC_CREATE_SIZE, size_);
    DDX_Control(dx, IDC_CREATE_SIZE_UNIT, unit_);
    DDX_Check(dx, IDC_CREATE_QUICK_FORMAT, quickFormat_);
}

BOOL PageCreate1::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    // The units are inserted once the base call has bound unit_ to its control.
    unit_.InsertString(UNIT_MB, "MB");
    unit_.InsertString(UNIT_GB, "GB");
    unit_.SetCurSel(UNIT_MB);
    Create().Changed();
    return TRUE;
}

BOOL PageCreate1::OnSetActive()
{
    // The first step offers Next only, as there is no page to go back to.
    GetParentSheet()->SetWizardButtons(PSWIZB_NEXT);
    UpdateView();
    return CPropertyPage::OnSetActive();
}

void PageCreate1::UpdateView()
{
    // Without a window there are no controls to fill; OnSetActive calls this again when the page
    // is shown.
    if (!GetSafeHwnd())
        return;
    const CreateWizardModel& model = Create();
    // The box says "don't add" while the model says "add", so the value is turned round here and
    // again in PageToModel.
    dontAddToRecent_ = model.addToRecentDocuments ? BST_UNCHECKED : BST_CHECKED;
    path_ = model.imagePath.string();
    quickFormat_ = model.quickFormat ? BST_CHECKED : BST_UNCHECKED;
    // Zero means no size yet and shows as an empty edit, which SizeInBytes reads back as 0.
    if (model.size == 0) {
        size_.clear();
    } else if (model.size > (std::uint64_t{1} << GB_SHIFT)) {
        unit_.SetCurSel(UNIT_GB);
        size_ = std::to_string(model.size >> GB_SHIFT);
    } else {
        unit_.SetCurSel(UNIT_MB);
        size_ = std::to_string(model.size >> MB_SHIFT);
    }
    UpdateData(FALSE);
}

// Converts whole units to bytes by a shift: "16" with MB gives 16 << 20 = 16777216. Empty text
// gives 0, which Validate refuses later. A unit other than UNIT_GB counts as MB.
std::uint64_t PageCreate1::SizeInBytes(const std::string& text, int unit)
{
    if (text.empty())
        return 0;
    // The edit takes only digits as typed; a pasted sign is refused rather than read as a
    // number modulo 2^64.
    if (text.front() == '-' || text.front() == '+')
        throw std::invalid_argument("Image size should be a number without a sign");
    const unsigned shift = unit == UNIT_GB ? GB_SHIFT : MB_SHIFT;
    // lexical_cast throws the same exception for text that is no number and for a number that does
    // not fit. If the text is all digits, only the second is possible, as with
    // 99999999999999999999, which is above 2^64 - 1.
    const bool digitsOnly = text.find_first_not_of("0123456789") == std::string::npos;
    std::uint64_t count = 0;
    try {
        count = boost::lexical_cast<std::uint64_t>(text);
    } catch (const boost::bad_lexical_cast&) {
        if (digitsOnly)
            throw std::out_of_range("Image size is too large");
        throw;
    }
    // Tested before the shift, which would drop the high bits silently. For GB the largest count
    // is 17179869183; one more would be 2^64 bytes and come out as 0.
    if (count > (std::numeric_limits<std::uint64_t>::max() >> shift))
        throw std::out_of_range("Image size is too large");
    return count << shift;
}

void PageCreate1::PageToModel()
{
    CreateWizardModel& model = Create();
    model.addToRecentDocuments = dontAddToRecent_ != BST_CHECKED;
    model.imagePath = path_;
    model.quickFormat = quickFormat_ == BST_CHECKED;
    // SizeInBytes may throw, and the model then keeps its former size while the fields above are
    // already set.
    model.size = SizeInBytes(size_, unit_.GetCurSel());
}

// Reports the first failure only, and reads the model, so PageToModel has to run before it.
bool PageCreate1::Validate() const
{
    const CreateWizardModel& model = Create();
    const char* failure = nullptr;
    if (model.imagePath.empty())
        failure = "Image path can't be empty";
    else if (!model.imagePath.has_root_name() && !model.imagePath.has_root_directory())
        failure = "Image path should be absolute";
    else if (model.size == 0)
        failure = "Image size can't be zero";
    if (failure != nullptr)
        AfxMessageBox(failure, MB_OK | MB_ICONERROR);
    return failure == nullptr;
}

LRESULT PageCreate1::OnWizardNext()
{
    // Brings the typed values into the members that PageToModel reads.
    UpdateData(TRUE);
    try {
        PageToModel();
        if (Validate())
            return CPropertyPage::OnWizardNext();
    } catch (const std::exception& error) {
        AfxMessageBox(ErrorText(error), MB_OK | MB_ICONERROR);
    }
    // -1 holds the wizard on this page, after a refused value as well as after an exception.
    return -1;
}

void PageCreate1::OnBrowse()
{
    // Reads all fields first, because UpdateData(FALSE) at the end writes all of them back and
    // would otherwise undo what was typed since the last exchange.
    UpdateData(TRUE);
    DWORD flags = OFN_OVERWRITEPROMPT;
    if (dontAddToRecent_ == BST_CHECKED)
        flags |= OFN_DONTADDTORECENT;
    // With "img" as the default extension the dialog appends ".img" to a name that has none (and
    // records that name among the recent documents); a name with any extension stays as chosen.
    // The chooser opens where the path typed so far leads.
    CFileDialog dialog(FALSE, "img", path_.c_str(), flags, "Images|*.img|All files|*.*||", this);
    dialog.SetTitle("Create image");
    if (dialog.DoModal() != IDOK)
        return;
    // Only the member and the edit change here; the model gets the path at Next.
    path_ = dialog.GetPathName();
    UpdateData(FALSE);
}
