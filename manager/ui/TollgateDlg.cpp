#include "manager/ui/TollgateDlg.h"

#include <cstring>

#include "manager/core/QXDriverControl.h"
#include "manager/ui/AboutDlg.h"
#include "manager/ui/DriverUnavailable.h"
#include "manager/ui/Resource.h"

namespace {

const ControlTemplate CONTROLS[] = {
    {ControlKind::TabControl, IDC_TAB, 7, 7, 477, 217, nullptr, WS_TABSTOP},
};

const DialogTemplate TEMPLATE{IDD_TOLLGATE_DIALOG,
                              "Quillon",
                              491,
                              231,
                              WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX |
                                  WS_THICKFRAME | DS_MODALFRAME,
                              CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

} // namespace

CTollgateDlg::CTollgateDlg(CWnd* parent) : CDialogEx(TEMPLATE, parent) {}

void CTollgateDlg::DoDataExchange(CDataExchange* dx)
{
    CDialogEx::DoDataExchange(dx);
    DDX_Control(dx, IDC_TAB, tab_);
}

BOOL CTollgateDlg::OnInitDialog()
{
    CDialogEx::OnInitDialog();

    if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
        if (std::strlen(IDS_ABOUTBOX_TEXT) != 0) {
            systemMenu->AppendMenu(MF_SEPARATOR);
            systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, IDS_ABOUTBOX_TEXT);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    tab_.Init();
    // The window may be resized, and is made smaller where the screen is (a large scale): the tab
    // control takes the window's growth, its pages the control's.
    layout_.Create(this);
    layout_.AddItem(IDC_TAB, CMFCDynamicLayout::MoveNone(), CMFCDynamicLayout::SizeHorizontalAndVertical(100, 100));

    // The pages have asked for the driver by now. Without one the user learns it once, when the
    // window is up; creating images and the favourites still work.
    if (!GetDriverControl()) {
        PostCall([this] { MessageBox(DriverUnavailableText(), "Quillon", MB_OK | MB_ICONWARNING); });
    }
    return TRUE;
}

void CTollgateDlg::OnSysCommand(UINT id, LPARAM lParam)
{
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about(this);
        about.DoModal();
    } else {
        CDialogEx::OnSysCommand(id, lParam);
    }
}
