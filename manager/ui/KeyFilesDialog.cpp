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
    {ControlKind::Static, IDC_STATIC, 7, 172, 90, 8, "Note: file order is significant"},
    {ControlKind::Static, IDC_STATIC, 7, 186, 194, 23,
     "Warning: if you lose any of this files, or change it's content, you won't be able to access this disk"},
};

const DialogTemplate TEMPLATE{IDD_KEY_FILES, "Key files", 333, 216, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                              CONTROLS};

} // namespace

BEGIN_MESSAGE_MAP(KeyFilesDialog, CDialogEx)
ON_BN_CLICKED(IDC_KEY_FILES_ADD, &KeyFilesDialog::OnAddFile)
ON_BN_CLICKED(IDC_KEY_FILES_REMOVE, &KeyFilesDialog::OnRemove)
ON_BN_CLICKED(IDC_KEY_FILES_REMOVE_ALL, &KeyFilesDialog::OnRemoveAll)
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
    CDialogEx::OnInitDialog();
    list_.InsertColumn(0, "File path", LVCFMT_LEFT, 300);
    list_.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    for (const std::string& path : keyFiles_)
        list_.InsertItem(list_.GetItemCount(), path);
    return TRUE;
}

// Any existing file may be a key file, the same one more than once.
void KeyFilesDialog::OnAddFile()
{
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_DONTADDTORECENT, "All files|*.*||", this);
    dialog.SetTitle("Open keyfile");
    if (dialog.DoModal() == IDOK)
        list_.InsertItem(list_.GetItemCount(), dialog.GetPathName());
}

void KeyFilesDialog::OnRemove()
{
    const int mark = list_.GetSelectionMark();
    if (mark >= 0)
        list_.DeleteItem(mark);
}

void KeyFilesDialog::OnRemoveAll() { list_.DeleteAllItems(); }

void KeyFilesDialog::OnOK()
{
    keyFiles_.clear();
    for (int row = 0; row < list_.GetItemCount(); ++row)
        keyFiles_.push_back(list_.GetItemText(row, 0));
    EndDialog(IDOK);
}
