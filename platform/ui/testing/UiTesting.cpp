/*
 * Input functions share one path: FindControl picks the wx window, Reachable checks it, the state
 * changes, an event is delivered as a user's action would deliver it, and Finish runs last.
 * Dialogs are modal, so a test queues its script with WhenModal before DoModal; the modal hook
 * then takes the front action from inside the loop. That queue is shared by the whole program, so
 * leftovers from one test reach the next test's dialogs unless ClearModalActions is called.
 * ScriptedResponder stands in for message boxes and file dialogs.
 */
#include "platform/ui/testing/UiTesting.h"

#include <chrono>
#include <deque>
#include <stdexcept>
#include <thread>
#include <wx/evtloop.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include "platform/ui/ControlWindows.h"
#include "platform/ui/FrameworkInternals.h"
#include "platform/ui/ModalHook.h"
#include "platform/ui/PropertySheet.h"

namespace {

std::deque<std::function<void(CWnd&)>>& Actions()
{
    static std::deque<std::function<void(CWnd&)>> actions;
    return actions;
}

wxWindow* DirectChild(wxWindow* parent, int id)
{
    if (!parent)
        return nullptr;
    for (wxWindow* child : parent->GetChildren()) {
        // A dialog owned by this window is also in its wx child list; skipping top-level windows
        // keeps its controls, which may use the same ids, out of the search.
        if (child->GetId() == id && !child->IsTopLevel())
            return child;
    }
    return nullptr;
}

// Depth first, shown windows before hidden ones.
wxWindow* Descendant(wxWindow* parent, int id, bool shownOnly)
{
    for (wxWindow* child : parent->GetChildren()) {
        // Skipping a hidden child skips its whole subtree, so the shown-only search never returns
        // a control inside a hidden page.
        if (child->IsTopLevel() || (shownOnly && !child->IsShown()))
            continue;
        if (child->GetId() == id)
            return child;
        if (wxWindow* found = Descendant(child, id, shownOnly))
            return found;
    }
    return nullptr;
}

// Null covers both an unknown id and a control of the wrong class, since callers pass the result
// of their dynamic_cast straight in.
bool Reachable(wxWindow* control) { return control && control->IsShown() && control->IsEnabled(); }

void Finish() { UiInternal::RethrowIfUndeliverable(); }

// The framework's modal hook: a modal loop has started, the next queued action runs.
void RunQueuedAction(CWnd& dialog)
{
    if (Actions().empty())
        return;
    // The action leaves the queue before it runs, because it may open a nested dialog whose loop
    // calls this function again. With A and B queued, A's nested dialog must find B in front.
    std::function<void(CWnd&)> action = std::move(Actions().front());
    Actions().pop_front();
    UiInternal::Guard([&] { action(dialog); });
}

} // namespace

void WhenModal(std::function<void(CWnd& dialog)> action)
{
    SetModalHook(&RunQueuedAction);
    Actions().push_back(std::move(action));
}

std::size_t ClearModalActions()
{
    const std::size_t count = Actions().size();
    Actions().clear();
    return count;
}

// An id may occur on several pages, so the nearest match wins: the dialog's own children, the
// active page, shown descendants, then hidden ones.
HWND FindControl(CWnd& dialog, int id)
{
    if (!dialog.m_hWnd)
        return nullptr;
    if (wxWindow* direct = DirectChild(dialog.m_hWnd, id))
        return direct;
    if (auto* sheet = dynamic_cast<CPropertySheet*>(&dialog)) {
        if (CPropertyPage* page = sheet->GetActivePage()) {
            if (wxWindow* onPage = DirectChild(page->m_hWnd, id))
                return onPage;
        }
    }
    if (wxWindow* shown = Descendant(dialog.m_hWnd, id, true))
        return shown;
    return Descendant(dialog.m_hWnd, id, false);
}

bool Click(CWnd& dialog, int id)
{
    wxWindow* control = FindControl(dialog, id);
    if (!Reachable(control))
        return false;
    if (auto* check = dynamic_cast<wxCheckBox*>(control)) {
        // SetValue raises no event, so one is sent by hand. The toggle comes first, so that a
        // handler reads the new state.
        check->SetValue(!check->GetValue());
        wxCommandEvent event(wxEVT_CHECKBOX, id);
        event.SetEventObject(check);
        event.SetInt(check->GetValue() ? 1 : 0);
        check->ProcessWindowEvent(event);
    } else {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(control);
        // The handler may close the dialog, so control is not used after this call.
        control->ProcessWindowEvent(event);
    }
    Finish();
    return true;
}

bool TypeText(CWnd& dialog, int id, const std::string& text)
{
    auto* edit = dynamic_cast<wxTextCtrl*>(FindControl(dialog, id));
    if (!Reachable(edit) || !edit->IsEditable())
        return false;
    // Unlike SetValue on a check box, this one raises the text event itself.
    edit->SetValue(wxString::FromUTF8(text.data(), text.size()));
    Finish();
    return true;
}

bool PickComboEntry(CWnd& dialog, int id, int index)
{
    auto* combo = dynamic_cast<wxChoice*>(FindControl(dialog, id));
    if (!Reachable(combo) || index < 0 || index >= static_cast<int>(combo->GetCount()))
        return false;
    combo->SetSelection(index);
    // wxGTK derives wxComboBox from wxChoice, so the cast above accepts both, but each class
    // reports a pick under its own event type.
    wxCommandEvent event(dynamic_cast<wxComboBox*>(combo) ? wxEVT_COMBOBOX : wxEVT_CHOICE, id);
    event.SetEventObject(combo);
    event.SetInt(index);
    combo->ProcessWindowEvent(event);
    Finish();
    return true;
}

bool ClickListRow(CWnd& dialog, int id, int row)
{
    auto* list = dynamic_cast<ListViewWindow*>(FindControl(dialog, id));
    if (!Reachable(list) || row < 0 || row >= list->GetItemCount())
        return false;
    list->UserSelect(row);
    Finish();
    return true;
}

bool DoubleClickListRow(CWnd& dialog, int id, int row)
{
    auto* list = dynamic_cast<ListViewWindow*>(FindControl(dialog, id));
    // No lower bound here: a negative row selects the branch for the empty area.
    if (!Reachable(list) || row >= list->GetItemCount())
        return false;
    if (row >= 0) {
        // The first click of a real double click selects the row, so handlers of the activation
        // find it selected.
        list->UserSelect(row);
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, id);
        event.SetEventObject(list);
        event.m_itemIndex = row;
        list->ProcessWindowEvent(event);
    } else {
        // Below the last row, as the user's double click there.
        // The toolkit's list makes its row area first, then the header.
        wxWindow* rows = list->GetChildren().empty() ? nullptr : list->GetChildren().front();
        if (!rows)
            return false;
        wxMouseEvent event(wxEVT_LEFT_DCLICK);
        event.SetEventObject(rows);
        // Two pixels above the bottom edge: y is 58 in an area 60 high. This misses the rows only
        // while they leave that strip free.
        event.SetPosition(wxPoint(2, rows->GetClientSize().y - 2));
        rows->ProcessWindowEvent(event);
    }
    Finish();
    return true;
}

bool ClickTab(CWnd& tabControl, int index)
{
    auto* strip = dynamic_cast<TabStripWindow*>(tabControl.m_hWnd);
    if (!Reachable(strip) || index < 0 || index >= static_cast<int>(strip->items.size()))
        return false;
    strip->UserSelect(index);
    Finish();
    return true;
}

void PressEscape(CWnd& dialog)
{
    if (!dialog.m_hWnd)
        return;
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = WXK_ESCAPE;
    event.SetEventObject(dialog.m_hWnd);
    dialog.m_hWnd->ProcessWindowEvent(event);
    Finish();
}

bool ProcessEventsUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Outside a running event loop there is nothing to yield to, and the function only polls
        // done().
        if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_ALL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more, so a condition met during the last sleep still counts.
    return done();
}

HWND FocusedControl() { return wxWindow::FindFocus(); }

ScriptedResponder::ScriptedResponder() : previous_(SetResponder(this)) {}

// Nested responders must be destroyed in reverse order of creation, as local variables are, or a
// responder that is gone would be put back.
ScriptedResponder::~ScriptedResponder() { SetResponder(previous_); }

int ScriptedResponder::MessageBox(const MessageBoxRequest& request)
{
    // Recorded before answering, so Asked() also holds a box that ends in the exception below.
    asked_.push_back(request);
    // A queued answer goes to whichever box comes next, even an MB_OK one, so an IDYES meant for a
    // later question is used up by a notice shown before it.
    if (!answers_.empty()) {
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }
    // The mask drops the icon and other flags: MB_OK with an error icon still counts as MB_OK.
    if ((request.type & MB_TYPEMASK) == MB_OK)
        return IDOK;
    throw std::logic_error("no scripted answer for the message box \"" + request.text + "\"");
}

std::optional<std::string> ScriptedResponder::FileDialog(const FileDialogRequest& request)
{
    fileDialogs_.push_back(request);
    if (files_.empty())
        throw std::logic_error("no scripted answer for the file dialog \"" + request.title + "\"");
    std::optional<std::string> path = std::move(files_.front());
    files_.pop_front();
    return path;
}
