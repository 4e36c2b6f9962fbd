// What the framework's own files share: the handler guard that carries exceptions out of the
// toolkit's event dispatch, the stack of modal loops, the routing of controls' notifications.
#pragma once
#include <exception>
#include <functional>
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Wnd.h"

class CDialogEx;
class wxKeyEvent;
class wxWindow;

namespace UiInternal {

// Runs a handler. An exception escaping it must not cross the toolkit's C frames: it is kept,
// the innermost modal loop (else the main loop) is ended, and the DoModal of that loop (else
// AfxWinMain) rethrows it. Only the first one is kept until it has been rethrown.
void Guard(const std::function<void()>& handler);
// The same for the exception being handled now (called in a catch block): handlers that the
// framework did not bind itself reach the toolkit's own catch, which comes here.
void KeepCurrentException();

// The kept exception is rethrown here when no loop is running that would carry it out: for
// calls made outside every loop (tests, start-up code) that ran handlers synchronously.
void RethrowIfUndeliverable();
std::exception_ptr TakePendingException();
bool HasPendingException();

void PushModal(CDialogEx* dialog);
void PopModal(CDialogEx* dialog);
CDialogEx* InnermostModal();
// The owner for a new top-level window: the innermost modal dialog, else the main window.
wxWindow* ActiveWindow();

// The ending of the program (EndRequest.h): RequestEnd marks it and ends the innermost loop;
// each loop that then returns ends the next one out (ContinueEnding), until the main loop.
void RequestEnd();
bool EndRequested();
void ContinueEnding();
// Held while a dialog of the toolkit's own runs its loop (a message box, a file chooser): end
// makes that loop return as if cancelled. Such a loop is always the innermost one.
class NativeLoop {
public:
    explicit NativeLoop(std::function<void()> end);
    ~NativeLoop();
    NativeLoop(const NativeLoop&) = delete;
    NativeLoop& operator=(const NativeLoop&) = delete;
};

// Notifications of controls to their parent's object (commands) or first to the control's own
// object and then the parent's (WM_NOTIFY).
void RouteCommand(wxWindow* control, UINT code);
void RouteNotify(wxWindow* control, NMHDR& nm);

// Set while the framework itself changes a control, so that its notifications are not taken
// for the user's (the list view's selection mark).
struct ProgrammaticChange {
    ProgrammaticChange();
    ~ProgrammaticChange();
    static bool Active();
};

// Creates the wx control of one template entry as a child of parent, notifications bound.
wxWindow* CreateControl(wxWindow* parent, const ControlTemplate& entry, const CRect& pixels);
// A framework window for a wrapper object of the control's class (FromHandle).
CWnd* NewWrapperFor(wxWindow* control);

// The keyboard conventions of a top-level dialog (KeyboardConventions.cpp): true when the key
// pressed in top was taken (Ctrl+Tab on a tab strip, Enter for the default button, type-ahead).
bool HandleDialogKey(wxWindow* top, wxKeyEvent& event);
// The first control in parent's child order (depth first) that the keyboard may focus, or null.
wxWindow* FirstFocusable(wxWindow* parent);

bool MainLoopRunning();
void ExitMainLoop();

} // namespace UiInternal
