// The window framework of the manager: classes shaped as the original framework's (CWinApp,
// CDialogEx, CPropertySheet, CPropertyPage and the controls), over wxWidgets 3.2 on GTK 3.
// Text is UTF-8 throughout. It knows nothing of the manager.
//
// Declaring a dialog
//   1. A template: a static table of controls (DialogTemplate.h), ids and dialog units as designed.
//        const ControlTemplate kAboutControls[] = {
//            {ControlKind::Icon, IDC_STATIC, 14, 14, 21, 20, nullptr, 0, 128},
//            {ControlKind::Static, IDC_STATIC, 42, 14, 121, 8, "Quillon Manager, Version 4.0.0.0", SS_NOPREFIX},
//            {ControlKind::PushButton, IDOK, 113, 43, 50, 14, "OK", BS_DEFPUSHBUTTON | WS_GROUP},
//        };
//        const DialogTemplate kAbout{100, "About Quillon", 170, 64,
//            WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, kAboutControls};
//   2. A class deriving CDialogEx (or CPropertyPage) constructed with the template, overriding
//      OnInitDialog / DoDataExchange / OnOK ..., with a message map (MessageMap.h) for its
//      buttons and notifications:
//        class CAboutDlg : public CDialogEx {
//        public: CAboutDlg() : CDialogEx(kAbout) {}
//        };
//        CAboutDlg().DoModal();   // IDOK
//   Child pages (WS_CHILD templates) are created with Create(parent) and placed by their owner.
//
// How tests drive windows: with the test driver, the library platform_ui_testing in a folder of
// its own, which the shipped programs do not link; the framework knows it only through the modal
// hook (ModalHook.h). Its WhenModal queues an action that runs inside the next modal loop;
// Click/TypeText/... find controls by their ids (wxWindow::FindWindow(id) works as well on
// CWnd::m_hWnd); ScriptedResponder answers message boxes and file dialogs and records what was
// asked. Exceptions escaping a handler end the modal loops one by one: each DoModal rethrows to
// its caller, up to the application's handler.
//
// Window tests need a display: a test program linked with platform_ui_test_main (its main(),
// beside the test driver) runs itself again under scripts/with-xvfb.sh, which starts a private
// Xvfb with its own authority file and a private XDG_DATA_HOME, whatever DISPLAY says; so ctest
// runs them on machines without a display. scripts/with-xvfb.sh also serves programs
// (screenshots): SaveWindowShot, also beside the test driver, writes a window's pixels as PNG.
//
// Differences from the original worth knowing: timers and system commands are virtual functions
// (OnTimer, OnSysCommand), not map entries; the system menu is the framework's own popup
// (Wnd.h); EN_CHANGE also follows SetWindowText, as on the original; the file dialogs add
// the chosen file to the desktop's recent documents unless OFN_DONTADDTORECENT.
#pragma once
#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Edit.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/MessageMap.h"
#include "platform/ui/ProgressCtrl.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/RecentDocuments.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Responder.h"
#include "platform/ui/TabCtrl.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/WinTypes.h"
#include "platform/ui/Wnd.h"
