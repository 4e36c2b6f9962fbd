/*
 * Describes the about box as a constant table of controls, registers that template during static
 * initialisation and hands it to the dialog base class, which gets no further behaviour here.
 */
#include "manager/ui/AboutDlg.h"

#include "manager/ui/Resource.h"

namespace {

const ControlTemplate CONTROLS[] = {
    {ControlKind::Icon, IDC_STATIC, 14, 14, 21, 20, nullptr, 0, IDR_MAINFRAME},
    {ControlKind::Static, IDC_STATIC, 42, 14, 121, 8, "Quillon Manager, Version 4.0.0.0", SS_NOPREFIX},
    {ControlKind::Static, IDC_STATIC, 42, 26, 121, 8, "Encrypted disk images", 0},
    {ControlKind::PushButton, IDOK, 113, 43, 50, 14, "OK", BS_DEFPUSHBUTTON | WS_GROUP},
};

const DialogTemplate TEMPLATE{
    IDD_ABOUTBOX, "About Quillon", 170, 64, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, CONTROLS};
// Has to stay below TEMPLATE: objects in one source file are initialised in order.
const TemplateRegistration REGISTERED{TEMPLATE};

} // namespace

CAboutDlg::CAboutDlg(CWnd* parent) : CDialogEx(TEMPLATE, parent) {}
