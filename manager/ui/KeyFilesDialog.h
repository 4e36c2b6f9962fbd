// The key-files dialog (template 105): an ordered list of key files that the user adds to and
// removes from and puts in order (Move up, Move down). The order of the rows is the order in which
// the files enter the key.
//
//   KeyFilesDialog dialog(keyFiles, this);          // a copy of the opener's list
//   if (dialog.DoModal() == IDOK) keyFiles = dialog.KeyFiles();
//
// It has no Cancel button: Escape and the close box end it with IDCANCEL, and the opener keeps
// its own list.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/Dialog.h"
#include "platform/ui/ListCtrl.h"

class KeyFilesDialog : public CDialogEx {
public:
    explicit KeyFilesDialog(std::vector<std::string> keyFiles, CWnd* parent = nullptr);

    // The rows as they stood at OK (UTF-8 paths); before that, the list given at construction.
    const std::vector<std::string>& KeyFiles() const noexcept { return keyFiles_; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;

private:
    void OnAddFile();
    void OnRemove();
    void OnRemoveAll();
    void OnMoveUp();
    void OnMoveDown();
    void Move(int step);

    CListCtrl list_;
    std::vector<std::string> keyFiles_;

    DECLARE_MESSAGE_MAP()
};
