// The way exceptions take out of handlers, the stack of modal loops, and the routing of
// controls' notifications to the objects of their windows.
#include <vector>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include "platform/ui/Dialog.h"
#include "platform/ui/FrameworkInternals.h"
#include "platform/ui/WinApp.h"

namespace UiInternal {
namespace {

// First exception not yet rethrown; null when there is none.
std::exception_ptr pending;
// Running modal dialogs, the innermost at the back.
std::vector<CDialogEx*> modalStack;
// Callbacks that end the toolkit's own dialogs, innermost at the back; NativeLoop adds and removes
// them.
std::vector<std::function<void()>> nativeLoops;
bool ending = false;
int programmaticDepth = 0;

} // namespace

void KeepCurrentException()
{
    // A later exception is dropped while one is kept, but the loop is still told to end.
    if (!pending)
        pending = std::current_exception();
    if (CDialogEx* dialog = InnermostModal()) {
        dialog->EndDialog(IDABORT);
    } else if (MainLoopRunning()) {
        ExitMainLoop();
    }
}

void Guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        KeepCurrentException();
    }
}

void RethrowIfUndeliverable()
{
    // With a loop running, the exception is left for that loop's owner to take.
    if (pending && modalStack.empty() && !MainLoopRunning())
        std::rethrow_exception(TakePendingException());
}

std::exception_ptr TakePendingException()
{
    // Cleared on taking, so it is thrown once and the next exception can be kept.
    std::exception_ptr e = pending;
    pending = nullptr;
    return e;
}

bool HasPendingException() { return static_cast<bool>(pending); }

void PushModal(CDialogEx* dialog) { modalStack.push_back(dialog); }

void PopModal(CDialogEx* dialog)
{
    // Looks through the whole stack, so a dialog that is not the innermost can also be removed; an
    // unknown one changes nothing.
    for (auto it = modalStack.begin(); it != modalStack.end(); ++it) {
        if (*it == dialog) {
            modalStack.erase(it);
            return;
        }
    }
}

void RequestEnd()
{
    ending = true;
    ContinueEnding();
}

bool EndRequested() { return ending; }

void ContinueEnding()
{
    if (!ending)
        return;
    // Ends just one loop per call. For a message box over a dialog, the first call ends the box,
    // NativeLoop's destructor calls again and ends the dialog, and a further call made once that
    // dialog is popped reaches the main loop.
    if (!nativeLoops.empty()) {
        nativeLoops.back()();
    } else if (CDialogEx* dialog = InnermostModal()) {
        dialog->EndDialog(IDCANCEL);
    } else if (MainLoopRunning()) {
        ExitMainLoop();
    }
}

NativeLoop::NativeLoop(std::function<void()> end) { nativeLoops.push_back(std::move(end)); }

NativeLoop::~NativeLoop()
{
    // Popped before going on; otherwise ContinueEnding would call this finished loop's callback
    // again instead of ending the next one out.
    nativeLoops.pop_back();
    ContinueEnding();
}

CDialogEx* InnermostModal() { return modalStack.empty() ? nullptr : modalStack.back(); }

wxWindow* ActiveWindow()
{
    // Dialogs on the stack without a window are passed over, as they cannot own one.
    for (auto it = modalStack.rbegin(); it != modalStack.rend(); ++it) {
        if ((*it)->m_hWnd)
            return (*it)->m_hWnd;
    }
    CWnd* main = AfxGetMainWnd();
    return main ? main->m_hWnd : nullptr;
}

void RouteCommand(wxWindow* control, UINT code)
{
    CWnd* parent = CWnd::FromHandlePermanent(control->GetParent());
    if (!parent)
        return;
    const UINT id = static_cast<UINT>(control->GetId());
    Guard([&] { parent->OnCommand(id, code); });
}

void RouteNotify(wxWindow* control, NMHDR& nm)
{
    nm.hwndFrom = control;
    nm.idFrom = static_cast<UINT_PTR>(control->GetId());
    Guard([&] {
        LRESULT result = 0;
        // The control's own object is asked first; the parent hears of it only if that object does
        // not take the notification. Both run under Guard, so an exception from either is kept.
        // The result is not handed back to the caller.
        if (CWnd* own = CWnd::FromHandlePermanent(control)) {
            if (own->DispatchNotify(static_cast<UINT>(nm.idFrom), &nm, &result, true))
                return;
        }
        if (CWnd* parent = CWnd::FromHandlePermanent(control->GetParent())) {
            parent->OnNotify(static_cast<UINT>(nm.idFrom), &nm, &result);
        }
    });
}

// A depth, not a flag, so that the end of an inner change leaves an outer one active.
ProgrammaticChange::ProgrammaticChange() { ++programmaticDepth; }
ProgrammaticChange::~ProgrammaticChange() { --programmaticDepth; }
bool ProgrammaticChange::Active() { return programmaticDepth > 0; }

bool MainLoopRunning() { return wxTheApp && wxTheApp->GetMainLoop() && wxTheApp->GetMainLoop()->IsRunning(); }

void ExitMainLoop()
{
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
}

} // namespace UiInternal
