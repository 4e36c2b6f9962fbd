// Dialog data exchange: a dialog's DoDataExchange lists its bindings; UpdateData(FALSE) pushes
// the members into the controls, UpdateData(TRUE) reads them back and validates.
#pragma once
#include <cstdint>
#include <string>
#include "platform/ui/WinTypes.h"

class CWnd;

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate; // TRUE: controls to members
    CWnd* m_pDlgWnd;
    // The control id on the dialog; throws (ending the exchange) when it does not exist.
    HWND PrepareCtrl(int id);
    // Ends the exchange as failed: UpdateData returns FALSE. The caller has told the user why.
    [[noreturn]] void Fail();
    struct Failure {};
};

// Binds ctrl to the control id of the dialog (once; later exchanges leave it bound).
void DDX_Control(CDataExchange* dx, int id, CWnd& ctrl);
void DDX_Text(CDataExchange* dx, int id, std::string& value);
// A decimal integer; anything else tells the user "Please enter an integer." and fails.
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, unsigned int& value);
void DDX_Check(CDataExchange* dx, int id, int& value); // BST_CHECKED / BST_UNCHECKED
void DDX_Check(CDataExchange* dx, int id, bool& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index); // a combo box's selection, -1 for none
