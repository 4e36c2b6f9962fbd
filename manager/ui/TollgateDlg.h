// The main window (template 102): one tab control with the "Images" and "Favorites" pages, the
// application icon, and the about entry of the system menu. Closing it ends the application;
// mounted images stay mounted.
#pragma once
#include <wx/iconbndl.h>

#include "manager/ui/MainTab.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/DynamicLayout.h"

class CTollgateDlg : public CDialogEx {
public:
    explicit CTollgateDlg(CWnd* parent = nullptr);

    // The application icon, given by the application before the dialog runs.
    wxIconBundle m_hIcon;

    MainTab& Tabs() { return tab_; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    // A command whose value without its low four bits is the about entry's opens the about box.
    void OnSysCommand(UINT id, LPARAM lParam) override;

private:
    MainTab tab_;
    CMFCDynamicLayout layout_;
};
