// Turns one entry of a dialog template into its wx control, with the control's notifications
// bound to the framework's routing.
#include <algorithm>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/iconbndl.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>
#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/ControlWindows.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Edit.h"
#include "platform/ui/FrameworkInternals.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/MessageMap.h"
#include "platform/ui/ProgressCtrl.h"
#include "platform/ui/Resources.h"
#include "platform/ui/TabCtrl.h"

namespace UiInternal {
namespace {

wxString Text(const ControlTemplate& entry) { return entry.text ? wxString::FromUTF8(entry.text) : wxString(); }

// Password, read-only and multi-line are collected first and passed to the constructor, as the
// toolkit fixes some of these styles at creation.
wxWindow* CreateEdit(wxWindow* parent, const ControlTemplate& entry, const wxPoint& pos, const wxSize& size)
{
    long style = 0;
    if (entry.style & ES_PASSWORD)
        style |= wxTE_PASSWORD;
    if (entry.style & ES_READONLY)
        style |= wxTE_READONLY;
    if (entry.style & ES_MULTILINE)
        style |= wxTE_MULTILINE;
    auto* edit = new wxTextCtrl(parent, entry.id, Text(entry), pos, size, style);
    // The filter acts on typed characters; text set by the program does not pass through it.
    if (entry.style & ES_NUMBER)
        edit->SetValidator(wxTextValidator(wxFILTER_DIGITS));
    // Bound after the constructor has placed the template's text, so that text routes no
    // EN_CHANGE. The captured pointer stays valid because the handler lives in the control itself.
    edit->Bind(wxEVT_TEXT, [edit](wxCommandEvent&) { RouteCommand(edit, EN_CHANGE); });
    return edit;
}

// Makes a wxChoice for a pure drop-down list and a wxComboBox for the other combo styles. Both
// route CBN_SELCHANGE. The template's height is not used: -1 leaves it to the toolkit.
wxWindow* CreateCombo(wxWindow* parent, const ControlTemplate& entry, const wxPoint& pos, const wxSize& size)
{
    const bool sorted = (entry.style & CBS_SORT) != 0;
    wxWindow* combo;
    // The combo type is a number in the low two bits, not a set of flags. CBS_DROPDOWN is 2 and
    // CBS_DROPDOWNLIST is 3, so testing for a shared bit would take one for the other.
    if ((entry.style & 0x3) == CBS_DROPDOWNLIST) {
        auto* choice = new wxChoice(parent, entry.id, pos, wxSize(size.x, -1), 0, nullptr, sorted ? wxCB_SORT : 0);
        choice->Bind(wxEVT_CHOICE, [choice](wxCommandEvent&) { RouteCommand(choice, CBN_SELCHANGE); });
        combo = choice;
    } else {
        auto* box =
            new wxComboBox(parent, entry.id, Text(entry), pos, wxSize(size.x, -1), 0, nullptr, sorted ? wxCB_SORT : 0);
        box->Bind(wxEVT_COMBOBOX, [box](wxCommandEvent&) { RouteCommand(box, CBN_SELCHANGE); });
        combo = box;
    }
    return combo;
}

// Builds the report list and turns its wx events into the notifications a dialog expects:
// LVN_ITEMCHANGED for selection changes and NM_DBLCLK for activation.
wxWindow* CreateList(wxWindow* parent, const ControlTemplate& entry, const wxPoint& pos, const wxSize& size)
{
    long style = wxLC_REPORT | ((entry.style & WS_BORDER) ? wxBORDER_SIMPLE : wxBORDER_THEME);
    if (entry.style & LVS_SINGLESEL)
        style |= wxLC_SINGLE_SEL;
    auto* list = new ListViewWindow(parent, entry.id, pos, size, style);
    // Shared by the select and deselect handlers, which each keep a copy; it holds just the list
    // pointer, so it outlives this function. Old and new state are opposites: selecting a row
    // gives uOldState 0 and uNewState LVIS_SELECTED.
    auto changed = [list](wxListEvent& event, bool selected) {
        // A selection made under ProgrammaticChange leaves the mark where it was, but the
        // notification below still goes out.
        if (selected && !ProgrammaticChange::Active())
            list->selectionMark = static_cast<int>(event.GetIndex());
        NMLISTVIEW nm;
        nm.hdr.code = LVN_ITEMCHANGED;
        nm.iItem = static_cast<int>(event.GetIndex());
        nm.uChanged = LVIF_STATE;
        nm.uNewState = selected ? LVIS_SELECTED : 0;
        nm.uOldState = selected ? 0 : LVIS_SELECTED;
        nm.lParam = static_cast<LPARAM>(list->GetItemData(event.GetIndex()));
        RouteNotify(list, nm.hdr);
    };
    list->Bind(wxEVT_LIST_ITEM_SELECTED, [changed](wxListEvent& event) { changed(event, true); });
    list->Bind(wxEVT_LIST_ITEM_DESELECTED, [changed](wxListEvent& event) { changed(event, false); });
    // The toolkit raises this for the Enter key as well as for a double click, so both arrive as
    // NM_DBLCLK.
    list->Bind(wxEVT_LIST_ITEM_ACTIVATED, [list](wxListEvent& event) {
        NMITEMACTIVATE nm;
        nm.hdr.code = NM_DBLCLK;
        nm.iItem = static_cast<int>(event.GetIndex());
        RouteNotify(list, nm.hdr);
    });
    // A double click below the rows: the system's list says so with no row (iItem -1); the
    // toolkit's says nothing, so its row area is watched for it.
    // The toolkit's list makes its row area first, then the header.
    if (wxWindow* rows = list->GetChildren().empty() ? nullptr : list->GetChildren().front()) {
        rows->Bind(wxEVT_LEFT_DCLICK, [list](wxMouseEvent& event) {
            // Lets the toolkit handle the click too; without it a double click on a row would not
            // activate it.
            event.Skip();
            int flags = 0;
            // A click on a row is already reported by the activation handler above and would
            // otherwise be routed twice.
            if (list->HitTest(event.GetPosition(), flags) != wxNOT_FOUND)
                return;
            NMITEMACTIVATE nm;
            nm.hdr.code = NM_DBLCLK;
            RouteNotify(list, nm.hdr);
        });
    }
    return list;
}

} // namespace

// Creates the control for one template entry at a rectangle given in pixels. The new window is a
// child of parent, which destroys it. Handlers are bound here, so a control is ready to route its
// commands when it is returned.
wxWindow* CreateControl(wxWindow* parent, const ControlTemplate& entry, const CRect& px)
{
    const wxPoint pos(px.left, px.top);
    const wxSize size(px.Width(), px.Height());
    wxWindow* control = nullptr;
    switch (entry.kind) {
    case ControlKind::PushButton: {
        auto* button = new wxButton(parent, entry.id, Text(entry), pos, size, wxBU_EXACTFIT);
        if (entry.style & BS_DEFPUSHBUTTON)
            button->SetDefault();
        button->Bind(wxEVT_BUTTON, [button](wxCommandEvent&) { RouteCommand(button, BN_CLICKED); });
        control = button;
        break;
    }
    case ControlKind::CheckBox: {
        auto* check = new wxCheckBox(parent, entry.id, Text(entry), pos, size);
        // The toolkit's box and font need more room than the template gives (GTK complains of a
        // check button made narrower than its text): it grows to the right.
        const wxSize best = check->GetBestSize();
        if (best.x > size.x)
            check->SetSize(best.x, size.y);
        check->Bind(wxEVT_CHECKBOX, [check](wxCommandEvent&) { RouteCommand(check, BN_CLICKED); });
        control = check;
        break;
    }
    case ControlKind::Edit:
        control = CreateEdit(parent, entry, pos, size);
        break;
    case ControlKind::Static: {
        // Created empty because the constructor would read "&" as a mnemonic mark; the style below
        // decides how the text is set. wxST_NO_AUTORESIZE keeps the template's size when the label
        // changes.
        auto* text = new wxStaticText(parent, entry.id, wxString(), pos, size, wxST_NO_AUTORESIZE);
        // SetLabelText shows "&" as it is, while SetLabel takes it as the mark of a mnemonic.
        if (entry.style & SS_NOPREFIX) {
            text->SetLabelText(Text(entry));
        } else {
            text->SetLabel(Text(entry));
        }
        // The toolkit's font is wider than the one the templates were laid out for: a one-line text
        // that does not fit grows to the right instead of wrapping its end out of sight.
        const wxSize natural = text->GetTextExtent(text->GetLabelText());
        // Less than two lines of height counts as one line. With text 16 high, a control of 20 may
        // grow (32 > 20), while one of 40 keeps its width and can wrap.
        if (natural.y * 2 > size.y && natural.x > size.x)
            text->SetSize(wxSize(natural.x, size.y));
        control = text;
        break;
    }
    case ControlKind::GroupBox:
        control = new wxStaticBox(parent, entry.id, Text(entry), pos, size);
        break;
    case ControlKind::Icon: {
        const wxIconBundle icons = LoadIconResource(entry.resource);
        wxBitmap bitmap;
        // Takes the 32x32 image or, failing that, the nearest larger one. With an empty bundle the
        // bitmap stays invalid and the control gets the template's size instead of the icon's.
        if (!icons.IsEmpty())
            bitmap.CopyFromIcon(icons.GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NEAREST_LARGER));
        control = new wxStaticBitmap(parent, entry.id, bitmap, pos, bitmap.IsOk() ? bitmap.GetSize() : size);
        break;
    }
    case ControlKind::ListView:
        control = CreateList(parent, entry, pos, size);
        break;
    case ControlKind::ComboBox:
        control = CreateCombo(parent, entry, pos, size);
        break;
    case ControlKind::ProgressBar:
        control = new ProgressBarWindow(parent, entry.id, pos, size, (entry.style & WS_BORDER) != 0);
        break;
    case ControlKind::TabControl:
        control = new TabStripWindow(parent, entry.id, pos, size);
        break;
    }
    // Done after the switch so that it applies to whichever kind was made.
    if (entry.style & WS_DISABLED)
        control->Disable();
    return control;
}

// Picks the wrapper class from the control's run-time type. The wrapper comes from new and is not
// yet tied to the control: attaching and deleting it are left to the caller. A type without a
// match gets a plain CWnd.
CWnd* NewWrapperFor(wxWindow* control)
{
    if (dynamic_cast<wxButton*>(control) || dynamic_cast<wxCheckBox*>(control) || dynamic_cast<wxStaticBox*>(control)) {
        return new CButton;
    }
    if (dynamic_cast<wxTextCtrl*>(control))
        return new CEdit;
    if (dynamic_cast<wxStaticText*>(control) || dynamic_cast<wxStaticBitmap*>(control))
        return new CStatic;
    if (dynamic_cast<ListViewWindow*>(control))
        return new CListCtrl;
    if (dynamic_cast<wxChoice*>(control))
        return new CComboBox;
    if (dynamic_cast<ProgressBarWindow*>(control))
        return new CProgressCtrl;
    if (dynamic_cast<TabStripWindow*>(control))
        return new CTabCtrl;
    return new CWnd;
}

} // namespace UiInternal
