// The about box (template 100): the icon, the program's name and version, and OK.
#pragma once
#include "platform/ui/Dialog.h"

class CAboutDlg : public CDialogEx {
public:
    explicit CAboutDlg(CWnd* parent = nullptr);
};
