// The keyboard conventions of the framework's dialogs that the toolkit does not give by itself:
// the tab strip's shortcuts, Enter for the default button, type-ahead in a drop-down list, and
// where the focus starts.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include "platform/ui/ControlWindows.h"
#include "platform/ui/FrameworkInternals.h"

namespace UiInternal {
namespace {

TabStripWindow* FindTabStrip(wxWindow* parent)
{
    for (wxWindow* child : parent->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown())
            continue;
        if (auto* strip = dynamic_cast<TabStripWindow*>(child))
            return strip;
        if (TabStripWindow* inner = FindTabStrip(child))
            return inner;
    }
    return nullptr;
}

// Ctrl+Tab and Ctrl+PageDown select the next tab, Ctrl+Shift+Tab and Ctrl+PageUp the previous
// one, from anywhere in the window.
bool SwitchTab(wxWindow* top, const wxKeyEvent& event)
{
    int step = 0;
    const int key = event.GetKeyCode();
    if (key == WXK_TAB && event.GetModifiers() == wxMOD_CONTROL)
        step = 1;
    else if (key == WXK_TAB && event.GetModifiers() == (wxMOD_CONTROL | wxMOD_SHIFT))
        step = -1;
    else if ((key == WXK_PAGEDOWN || key == WXK_NUMPAD_PAGEDOWN) && event.GetModifiers() == wxMOD_CONTROL)
        step = 1;
    else if ((key == WXK_PAGEUP || key == WXK_NUMPAD_PAGEUP) && event.GetModifiers() == wxMOD_CONTROL)
        step = -1;
    if (step == 0)
        return false;
    TabStripWindow* strip = FindTabStrip(top);
    if (!strip)
        return false;
    // The focus goes with the page that is hidden: onto the strip.
    wxWindow* focus = wxWindow::FindFocus();
    const bool focusInPage = focus && focus != strip && strip->IsDescendant(focus);
    if (!strip->UserStep(step))
        return false;
    if (focusInPage || !focus)
        strip->SetFocus();
    return true;
}

// Enter presses the window's default button, also while the focus rests on another button or a
// check box (the one last pressed, say): Space presses the button that has the focus.
bool PressDefault(wxWindow* top, const wxKeyEvent& event)
{
    const int key = event.GetKeyCode();
    if ((key != WXK_RETURN && key != WXK_NUMPAD_ENTER) || event.GetModifiers() != wxMOD_NONE)
        return false;
    auto* window = dynamic_cast<wxTopLevelWindow*>(top);
    auto* button = window ? dynamic_cast<wxButton*>(window->GetDefaultItem()) : nullptr;
    if (!button || !button->IsShown() || !button->IsEnabled())
        return false;
    wxWindow* focus = wxWindow::FindFocus();
    if (auto* text = dynamic_cast<wxTextCtrl*>(focus); text && text->IsMultiLine())
        return false;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
    return true;
}

// A letter or digit typed on a closed drop-down list selects the next entry that begins with it
// (without regard to case), round the list, as the system's list does: S selects "S".
bool TypeAhead(const wxKeyEvent& event)
{
    auto* choice = dynamic_cast<wxChoice*>(wxWindow::FindFocus());
    if (!choice || (event.GetModifiers() & ~wxMOD_SHIFT) != wxMOD_NONE)
        return false;
    const wxChar typed = event.GetUnicodeKey();
    if (typed == WXK_NONE || !wxIsalnum(typed))
        return false;
    const int count = static_cast<int>(choice->GetCount());
    const int from = choice->GetSelection();
    for (int i = 1; i <= count; ++i) {
        const int entry = (from + i) % count;
        const wxString text = choice->GetString(static_cast<unsigned>(entry));
        if (!text.empty() && wxToupper(text[0]) == wxToupper(typed)) {
            if (entry != from) {
                choice->SetSelection(entry);
                wxCommandEvent picked(wxEVT_CHOICE, choice->GetId());
                picked.SetEventObject(choice);
                picked.SetInt(entry);
                picked.SetString(text);
                choice->ProcessWindowEvent(picked);
            }
            return true;
        }
    }
    return true;
}

} // namespace

bool HandleDialogKey(wxWindow* top, wxKeyEvent& event)
{
    return SwitchTab(top, event) || PressDefault(top, event) || TypeAhead(event);
}

wxWindow* FirstFocusable(wxWindow* parent)
{
    for (wxWindow* child : parent->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShown() || !child->IsEnabled())
            continue;
        if (child->CanAcceptFocusFromKeyboard())
            return child;
        if (wxWindow* inner = FirstFocusable(child))
            return inner;
    }
    return nullptr;
}

} // namespace UiInternal
