/*
 * Offers the free drive letters and the mount options, then mounts the image on Finish.
 * OnInitDialog fills letters_ and the combo box once; after that UpdateView shows the model when
 * the page becomes active, and PageToModel stores the page on Back and Finish. The combo box and
 * letters_ run in parallel, so a selected position is also the index of its letter. After
 * mounting, Finish either warns about files that cannot be reached or, for a writable disk, goes
 * on to OfferFileSystem.
 */
#include "manager/ui/PageMount2.h"

#include <algorithm>
#include <exception>
#include <string>

#include "manager/core/FileSystemProblem.h"
#include "manager/ui/DialogMakeFileSystem.h"
#include "manager/ui/FailureText.h"
#include "manager/ui/FreeDriveLetters.h"
#include "manager/ui/MountResource.h"
#include "platform/ui/MessageBox.h"

namespace {

// The combo box's height of 47 runs past the group box at y 21 because, in a Win32 dialog
// template, the height of a drop-down includes its opened list.
const ControlTemplate CONTROLS[] = {
    {ControlKind::ComboBox, IDC_MOUNT_LETTER, 7, 7, 30, 47, nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
    {ControlKind::Static, IDC_STATIC, 41, 9, 62, 8, "Choose drive letter"},
    {ControlKind::GroupBox, IDC_STATIC, 7, 21, 155, 72, "Mount options"},
    {ControlKind::CheckBox, IDC_MOUNT_READ_ONLY, 14, 32, 78, 10, "Mount as &read-only", WS_TABSTOP},
    {ControlKind::CheckBox, IDC_MOUNT_REMOVABLE, 14, 47, 101, 10, "Mount as remo&vable media", WS_TABSTOP},
    {ControlKind::CheckBox, IDC_MOUNT_USE_MOUNT_MANAGER, 14, 62, 80, 10, "&Use mount manager", WS_TABSTOP},
    {ControlKind::CheckBox, IDC_MOUNT_PRESERVE_TIMESTAMP, 14, 77, 100, 10, "&Preserve image timestamp", WS_TABSTOP},
    {ControlKind::CheckBox, IDC_MOUNT_ADD_TO_FAVORITES, 7, 97, 68, 10, "&Add to favorites", WS_TABSTOP},
};

const DialogTemplate TEMPLATE{IDD_MOUNT_STEP2, "Mount image: step 2", 169, 114, WS_CHILD | WS_CAPTION, CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

int Check(bool value) { return value ? BST_CHECKED : BST_UNCHECKED; }

} // namespace

PageMount2::PageMount2(MountWizardModel& model) : CPropertyPage(TEMPLATE), View<PageMount2>(model) {}

void PageMount2::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, IDC_MOUNT_READ_ONLY, readOnly_);
    DDX_Check(dx, IDC_MOUNT_REMOVABLE, removable_);
    DDX_Check(dx, IDC_MOUNT_USE_MOUNT_MANAGER, useMountManager_);
    DDX_Check(dx, IDC_MOUNT_PRESERVE_TIMESTAMP, preserveTimestamp_);
    DDX_Check(dx, IDC_MOUNT_ADD_TO_FAVORITES, addToFavorites_);
    // Only attaches the combo box; its selection is set in UpdateView and read in PageToModel.
    DDX_Control(dx, IDC_MOUNT_LETTER, letter_);
}

// The letters are taken once, when the step is first shown; going back and forth keeps them.
BOOL PageMount2::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    letters_ = FreeDriveLetters();
    // The combo box has no sorting style, so its entries keep the order of letters_.
    for (const char16_t letter : letters_)
        letter_.AddString(std::string(1, static_cast<char>(letter)));
    if (!letters_.empty())
        letter_.SetCurSel(0);
    initialised_ = true;
    return TRUE;
}

BOOL PageMount2::OnSetActive()
{
    GetParentSheet()->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    UpdateView();
    return CPropertyPage::OnSetActive();
}

void PageMount2::UpdateView()
{
    // Until the letters are loaded and the window exists there is nothing to show.
    if (!initialised_ || !m_hWnd)
        return;
    const MountWizardModel& model = Wizard();
    readOnly_ = Check(model.readOnly);
    removable_ = Check(model.removable);
    useMountManager_ = Check(model.useMountManager);
    preserveTimestamp_ = Check(model.preserveTimestamp);
    addToFavorites_ = Check(model.addToFavorites);
    if (!letters_.empty()) {
        // With E, F and G offered, a model letter of F selects position 1; D is not found and
        // falls back to position 0.
        const auto offered = std::find(letters_.begin(), letters_.end(), model.driveLetter);
        letter_.SetCurSel(offered == letters_.end() ? 0 : static_cast<int>(offered - letters_.begin()));
    }
    UpdateData(FALSE);
}

void PageMount2::PageToModel()
{
    UpdateData(TRUE);
    MountWizardModel& model = Wizard();
    model.readOnly = readOnly_ == BST_CHECKED;
    model.removable = removable_ == BST_CHECKED;
    model.useMountManager = useMountManager_ == BST_CHECKED;
    model.preserveTimestamp = preserveTimestamp_ == BST_CHECKED;
    model.addToFavorites = addToFavorites_ == BST_CHECKED;
    const int selection = letter_.GetCurSel();
    // No selection, as when no letter is free, leaves the model's letter unchanged.
    if (selection >= 0 && static_cast<std::size_t>(selection) < letters_.size())
        model.driveLetter = letters_[static_cast<std::size_t>(selection)];
}

LRESULT PageMount2::OnWizardBack()
{
    // Without this, the UpdateView on return would reset the options from an outdated model.
    PageToModel();
    return 0;
}

BOOL PageMount2::OnWizardFinish()
{
    try {
        // Comes before the letter check, so the chosen options are kept even when nothing can be
        // mounted.
        PageToModel();
        // No letter to offer: nothing is mounted, and the user learns why.
        if (letters_.empty()) {
            AfxMessageBox(NO_FREE_DRIVE_LETTER, MB_OK | MB_ICONERROR);
            return FALSE;
        }
        // A failure arrives as an exception and skips the steps below.
        Wizard().Mount();
        // Mounted, but its files are not reachable: the user learns why.
        const std::string problem = FileSystemNotMountedMessage(char(Wizard().driveLetter));
        // The disk is already mounted, so a problem is only a warning and the wizard still
        // finishes. No file system is offered then, nor for a read-only disk, which could not take
        // one.
        if (!problem.empty())
            AfxMessageBox(problem.c_str(), MB_OK | MB_ICONWARNING);
        // A writable disk without a file system is offered one, as a blank disk is.
        else if (!Wizard().readOnly)
            OfferFileSystem(char(Wizard().driveLetter), this);
        return TRUE;
    } catch (const std::exception& error) {
        AfxMessageBox(ImageFailureText(error, Wizard().imagePath, static_cast<char>(Wizard().driveLetter)),
                      MB_OK | MB_ICONERROR);
        return FALSE;
    }
}
