/*
 * Edits the key files in the list control and not in keyFiles_. The member is read once, when
 * OnInitDialog fills the rows, and is rebuilt from the rows only by OnOK. Add, remove and move in
 * between change rows alone, so a dialog ended in another way still returns the list it was given.
 */
#include "manager/ui/KeyFilesDialog.h"

#include <utility>

#include "manager/ui/MountResource.h"
#include "platform/ui/FileDialog.h"

namespace {

const ControlTemplate CONTROLS[] = {
    {ControlKind::ListView, IDC_KEY_FILES_LIST, 7, 7, 264, 161, nullptr,
     LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP},
    {ControlKind::PushButton, IDC_KEY_FILES_ADD, 276, 7, 50, 15, "&Add File", WS_TABSTOP},
    {ControlKind::PushButton, IDC_KEY_FILES_REMOVE, 276, 25, 50, 15, "&Remove", WS_TABSTOP},
    {ControlKind::PushButton, IDC_KEY_FILES_REMOVE_ALL, 276, 45, 50, 15, "Remo&ve all", WS_TABSTOP},
    {ControlKind::PushButton, IDOK, 276, 63, 50, 15, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP},
    // Beside the list's foot, near the note that the order counts.
    {ControlKind::PushButton, IDC_KEY_FILES_MOVE_UP, 276, 135, 50, 15, "Move &up", WS_TABSTOP},
    {ControlKind::PushButton, IDC_KEY_FILES_MOVE_DOWN, 276, 153, 50, 15, "Move &down", WS_TABSTOP},
    {ControlKind::Static, IDC_STATIC, 7, 172, 90, 8, "Note: file order is significant"},
    {ControlKind::Static, IDC_STATIC, 7, 186, 194, 23,
     "Warning: if you lose any of this files, or change it's content, you won't be able to access this disk"},
};

const DialogTemplate TEMPLATE{IDD_KEY_FILES, "Key files", 333, 216, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                              CONTROLS};
// Stands after TEMPLATE because objects at namespace scope in one source file are initialised in
// the order of their definition.
const TemplateRegistration REGISTERED{TEMPLATE};

} // namespace

BEGIN_MESSAGE_MAP(KeyFilesDialog, CDialogEx)
ON_BN_CLICKED(IDC_KEY_FILES_ADD, &KeyFilesDialog::OnAddFile)
ON_BN_CLICKED(IDC_KEY_FILES_REMOVE, &KeyFilesDialog::OnRemove)
ON_BN_CLICKED(IDC_KEY_FILES_REMOVE_ALL, &KeyFilesDialog::OnRemoveAll)
ON_BN_CLICKED(IDC_KEY_FILES_MOVE_UP, &KeyFilesDialog::OnMoveUp)
ON_BN_CLICKED(IDC_KEY_FILES_MOVE_DOWN, &KeyFilesDialog::OnMoveDown)
END_MESSAGE_MAP()

KeyFilesDialog::KeyFilesDialog(std::vector<std::string> keyFiles, CWnd* parent)
    : CDialogEx(TEMPLATE, parent), keyFiles_(std::move(keyFiles))
{
}

void KeyFilesDialog::DoDataExchange(CDataExchange* dx)
{
    CDialogEx::DoDataExchange(dx);
    DDX_Control(dx, IDC_KEY_FILES_LIST, list_);
}

BOOL KeyFilesDialog::OnInitDialog()
{
    // The base call runs DoDataExchange, which binds list_ to its control; the list calls below
    // need that binding.
    CDialogEx::OnInitDialog();
    list_.InsertColumn(0, "File path", LVCFMT_LEFT, 300);
    // A long path keeps its file name in sight; the tooltip shows it whole.
    list_.CutInMiddle(0);
    list_.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    // Each path goes in at the current row count, that is at the end, so the rows keep the order
    // of the vector.
    for (const std::string& path : keyFiles_)
        list_.InsertItem(list_.GetItemCount(), path);
    return TRUE;
}

// Any existing file may be a key file, the same one more than once.
void KeyFilesDialog::OnAddFile()
{
    // OFN_DONTADDTORECENT keeps the path of a key file out of the recent documents.
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_DONTADDTORECENT, "All files|*.*||", this);
    dialog.SetTitle("Open keyfile");
    if (dialog.DoModal() == IDOK)
        list_.InsertItem(list_.GetItemCount(), dialog.GetPathName());
}

void KeyFilesDialog::OnRemove()
{
    // The mark is -1 while no row is selected, and the button then does nothing.
    const int mark = list_.GetSelectionMark();
    if (mark >= 0)
        list_.DeleteItem(mark);
}

void KeyFilesDialog::OnRemoveAll() { list_.DeleteAllItems(); }

void KeyFilesDialog::OnMoveUp() { Move(-1); }

void KeyFilesDialog::OnMoveDown() { Move(1); }

// The selected row changes places with its neighbour and stays selected, so that the button can
// be pressed again.
void KeyFilesDialog::Move(int step)
{
    const int mark = list_.GetSelectionMark();
    const int other = mark + step;
    // A missing mark needs its own test: with mark -1 and step 1 the neighbour would be row 0,
    // which looks valid. At the ends, row 0 moving up gives -1 and row 2 of three moving down
    // gives 3, and both are refused.
    if (mark < 0 || other < 0 || other >= list_.GetItemCount())
        return;
    // Only the texts change places, so this one is copied before its row is overwritten.
    const std::string moving = list_.GetItemText(mark, 0);
    list_.SetItemText(mark, 0, list_.GetItemText(other, 0));
    list_.SetItemText(other, 0, moving);
    // The selection belongs to the row and not to its text, so it is cleared here and set on the
    // neighbour.
    list_.SetItemState(mark, 0, LVIS_SELECTED | LVIS_FOCUSED);
    list_.SetItemState(other, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Move and OnRemove go by the mark, so it has to follow the moved text.
    list_.SetSelectionMark(other);
}

void KeyFilesDialog::OnOK()
{
    // The old list is dropped first, so that its paths do not stand before the rows. Duplicates
    // are kept, and an empty list control gives an empty vector.
    keyFiles_.clear();
    for (int row = 0; row < list_.GetItemCount(); ++row)
        keyFiles_.push_back(list_.GetItemText(row, 0));
    EndDialog(IDOK);
}
