/*
 * Draws and runs the controls that need more than the toolkit gives: a progress bar, a tab strip
 * and a report list that shortens long paths. The bar and the strip paint themselves from their
 * own fields. In the strip, mouse and keys lead to UserSelect, which changes the selection and
 * notifies the dialog. The list keeps the whole text of shortened cells beside the rows;
 * insertions and deletions must be reported to it, or texts and rows drift apart.
 */
#include "platform/ui/ControlWindows.h"

#include <algorithm>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/tooltip.h>
#include <wx/settings.h>
#include "platform/ui/FrameworkInternals.h"
#include "platform/ui/MessageMap.h"

ProgressBarWindow::ProgressBarWindow(wxWindow* parent, int id, const wxPoint& position, const wxSize& size, bool border)
    : wxControl(parent, id, position, size, (border ? wxBORDER_SIMPLE : wxBORDER_NONE) | wxFULL_REPAINT_ON_RESIZE)
{
    // wxAutoBufferedPaintDC needs this background style. OnPaint then has to cover the whole area
    // itself, as nothing erases it beforehand.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ProgressBarWindow::OnPaint, this);
}

// CLR_DEFAULT is resolved while painting, so the bar follows the system's current highlight
// colour.
wxColour ProgressBarWindow::BarColour() const
{
    if (colour == CLR_DEFAULT)
        return wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    return wxColour(static_cast<unsigned char>(GetRValue(colour)), static_cast<unsigned char>(GetGValue(colour)),
                    static_cast<unsigned char>(GetBValue(colour)));
}

void ProgressBarWindow::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
    dc.DrawRectangle(0, 0, size.x, size.y);
    // An empty or reversed range stops here, before the division below.
    const long span = static_cast<long>(upper) - lower;
    if (span <= 0 || pos <= lower)
        return;
    // The frame takes one pixel on each side. A width of 102 leaves 100, and position 25 in the
    // range 0 to 100 fills 100 * 25 / 100 = 25 pixels. Dividing first would give 0.
    const long inner = std::max(0, size.x - 2);
    const int filled = static_cast<int>(inner * (static_cast<long>(pos) - lower) / span);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(BarColour()));
    dc.DrawRectangle(1, 1, filled, std::max(0, size.y - 2));
}

wxSize ProgressBarWindow::DoGetBestSize() const { return FromDIP(wxSize(100, 16)); }

TabStripWindow::TabStripWindow(wxWindow* parent, int id, const wxPoint& position, const wxSize& size)
    : wxControl(parent, id, position, size, wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE | wxTAB_TRAVERSAL)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &TabStripWindow::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &TabStripWindow::OnLeftDown, this);
    Bind(wxEVT_KEY_DOWN, &TabStripWindow::OnKeyDown, this);
    Bind(wxEVT_NAVIGATION_KEY, &TabStripWindow::OnNavigationKey, this);
    // The selected header shows whether the strip has the focus.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        Refresh();
        event.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        Refresh();
        event.Skip();
    });
}

int TabStripWindow::HeaderHeight() const { return GetCharHeight() + FromDIP(10); }

// Adds up the widths of the headers before the item: after one 40 pixels wide, the second starts
// at 2 + 40 = 42. An index outside the items gives an empty rectangle. Painting and hit testing
// both use this, so they agree on where a header is.
wxRect TabStripWindow::HeaderRect(int item) const
{
    // The margin of 2 leaves room for the selected header, which OnPaint widens by 2 on each side.
    int x = 2;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const int width = GetTextExtent(wxString::FromUTF8(items[static_cast<std::size_t>(i)].c_str())).x + FromDIP(16);
        if (i == item)
            return wxRect(x, 2, width, HeaderHeight() - 2);
        x += width;
    }
    return wxRect();
}

// Selects a tab as the user would, with notifications. Choosing the current tab or an invalid
// index does nothing, so handlers see real changes only.
void TabStripWindow::UserSelect(int item)
{
    if (item < 0 || item >= static_cast<int>(items.size()) || item == selection)
        return;
    // While TCN_SELCHANGING is handled, selection still holds the old tab; at TCN_SELCHANGE it
    // holds the new one. Handlers that hide one page and show the other depend on this order.
    NMHDR changing{nullptr, 0, TCN_SELCHANGING};
    UiInternal::RouteNotify(this, changing);
    selection = item;
    Refresh();
    NMHDR changed{nullptr, 0, TCN_SELCHANGE};
    UiInternal::RouteNotify(this, changed);
}

bool TabStripWindow::UserStep(int step)
{
    const int count = static_cast<int>(items.size());
    if (count < 2 || selection < 0)
        return false;
    // The second modulo handles steps below zero: with 3 tabs, going from 0 by -1 gives -1, then
    // 2. So this wraps round, unlike the arrow keys.
    UserSelect(((selection + step) % count + count) % count);
    return true;
}

// The page is the first child that is both shown and enabled; the strip keeps no record of it.
wxWindow* TabStripWindow::ShownPage() const
{
    for (wxWindow* child : GetChildren()) {
        if (child->IsShown() && child->IsEnabled())
            return child;
    }
    return nullptr;
}

void TabStripWindow::OnLeftDown(wxMouseEvent& event)
{
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        if (HeaderRect(i).Contains(event.GetPosition())) {
            SetFocus();
            UserSelect(i);
            return;
        }
    }
    event.Skip();
}

// The arrows move along the strip without going round it, as the system's tab control does.
void TabStripWindow::OnKeyDown(wxKeyEvent& event)
{
    const int last = static_cast<int>(items.size()) - 1;
    // Keys with a modifier are passed on, so Shift+Tab is left to keyboard navigation.
    if (event.GetModifiers() != wxMOD_NONE || last < 0) {
        event.Skip();
        return;
    }
    switch (event.GetKeyCode()) {
    case WXK_LEFT:
    case WXK_UP:
        // At the first tab this asks for tab 0 again, which UserSelect ignores; the last tab works
        // the same way with Right.
        UserSelect(std::max(0, selection - 1));
        break;
    case WXK_RIGHT:
    case WXK_DOWN:
        UserSelect(std::min(last, selection + 1));
        break;
    case WXK_HOME:
        UserSelect(0);
        break;
    case WXK_END:
        UserSelect(last);
        break;
    case WXK_TAB:
        // Into the page shown: its first control.
        if (wxWindow* page = ShownPage()) {
            page->SetFocus();
        } else {
            event.Skip();
        }
        break;
    default:
        event.Skip();
        break;
    }
}

// Tab past the last control of the page (Shift+Tab before its first) comes back to the strip;
// Shift+Tab on the strip goes to the page's last control.
void TabStripWindow::OnNavigationKey(wxNavigationKeyEvent& event)
{
    wxWindow* page = ShownPage();
    if (event.GetEventObject() == page || event.GetCurrentFocus() == page) {
        SetFocus();
        return;
    }
    if (!event.GetDirection() && page && FindFocus() == this) {
        // Walks the page's children from the back, since the last one able to take the keyboard
        // focus is the target. If none can, the event is passed on.
        wxWindowList::compatibility_iterator node = page->GetChildren().GetLast();
        for (; node; node = node->GetPrevious()) {
            wxWindow* child = node->GetData();
            if (child->IsShown() && child->IsEnabled() && child->CanAcceptFocusFromKeyboard()) {
                child->SetFocus();
                return;
            }
        }
    }
    event.Skip();
}

void TabStripWindow::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
    dc.SetBackground(wxBrush(face));
    dc.Clear();
    const int top = HeaderHeight();
    dc.SetPen(wxPen(shadow));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, top, size.x, size.y - top);
    dc.SetFont(GetFont());
    dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        wxRect r = HeaderRect(i);
        const bool selected = i == selection;
        // Raises the selected header by 2 while its lower edge stays. At a header height of 24, y
        // 2 and height 22 become y 0 and height 24.
        if (selected)
            r.Inflate(2, 0), r.y -= 2, r.height += 2;
        dc.SetPen(wxPen(shadow));
        dc.SetBrush(wxBrush(selected ? face : face.ChangeLightness(92)));
        dc.DrawRectangle(r.x, r.y, r.width, r.height + 1);
        // Paints over the page's top border below the selected tab, so that tab and page look
        // joined. The side lines are left standing.
        if (selected) {
            dc.SetPen(wxPen(face));
            dc.DrawLine(r.x + 1, r.y + r.height, r.x + r.width - 1, r.y + r.height);
        }
        const wxString text = wxString::FromUTF8(items[static_cast<std::size_t>(i)].c_str());
        const wxSize extent = dc.GetTextExtent(text);
        const wxPoint at(r.x + (r.width - extent.x) / 2, r.y + (r.height - extent.y) / 2);
        dc.DrawText(text, at);
        if (selected && HasFocus()) {
            // The focus mark: a dotted frame round the selected tab's text.
            dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT), 1, wxPENSTYLE_DOT));
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            dc.DrawRectangle(wxRect(at, extent).Inflate(FromDIP(3), FromDIP(1)));
        }
    }
}

namespace {

// A path that does not fit is cut inside its folders, so that the file name stays whole
// ("/home/ann/...backups/vault.img"); where even the name does not fit, in the middle.
wxString CutPath(const wxString& whole, const wxDC& dc, int room)
{
    if (dc.GetTextExtent(whole).x <= room)
        return whole;
    const wxString ellipsis = wxS("...");
    // A separator at position 0 has no folders before it to cut, so "/vault.img" goes straight to
    // the cut in the middle.
    const size_t slash = whole.find_last_of(wxS("/\\"));
    if (slash != wxString::npos && slash > 0) {
        // The name keeps its leading separator, so it can be joined to the cut folders directly.
        const wxString name = whole.substr(slash);
        const int left = room - dc.GetTextExtent(ellipsis + name).x;
        if (left > 0) {
            const wxString folders = wxControl::Ellipsize(whole.substr(0, slash), dc, wxELLIPSIZE_MIDDLE, left);
            // The toolkit's cut puts its "..." in the middle of the folders; the name follows.
            if (dc.GetTextExtent(folders + name).x <= room)
                return folders + name;
        }
    }
    return wxControl::Ellipsize(whole, dc, wxELLIPSIZE_MIDDLE, room);
}

} // namespace

ListViewWindow::ListViewWindow(wxWindow* parent, int id, const wxPoint& position, const wxSize& size, long style)
    : wxListCtrl(parent, id, position, size, style)
{
    // The toolkit's list makes its row area first, then the header.
    if (wxWindow* rows = GetChildren().empty() ? nullptr : GetChildren().front())
        rows->Bind(wxEVT_MOTION, &ListViewWindow::OnRowsMotion, this);
    Bind(wxEVT_LIST_COL_END_DRAG, [this](wxListEvent& event) {
        event.Skip();
        // Put off until the drag event has been handled, so that the cut is measured against the
        // column's final width.
        CallAfter([this] { CutAll(); });
    });
}

// Call this before filling the column: texts set earlier were not kept whole and are not cut
// afterwards.
void ListViewWindow::CutInMiddle(int column)
{
    if (!CutsInMiddle(column))
        cutColumns_.push_back(column);
}

bool ListViewWindow::CutsInMiddle(int column) const
{
    return std::find(cutColumns_.begin(), cutColumns_.end(), column) != cutColumns_.end();
}

// For a column that is cut, keeps the whole text and shows a shortened one. A row not announced
// through RowInserted gets its text as it is.
void ListViewWindow::SetCellText(long row, int column, const wxString& text)
{
    if (!CutsInMiddle(column) || row < 0 || row >= static_cast<long>(wholeTexts_.size())) {
        SetItem(row, column, text);
        return;
    }
    wholeTexts_[static_cast<std::size_t>(row)][column] = text;
    ShowCut(row, column);
}

// Gives the whole text even where the list shows a cut one, so callers should read cells here and
// not from the list.
wxString ListViewWindow::CellText(long row, int column) const
{
    if (CutsInMiddle(column) && row >= 0 && row < static_cast<long>(wholeTexts_.size())) {
        const auto& texts = wholeTexts_[static_cast<std::size_t>(row)];
        if (const auto found = texts.find(column); found != texts.end())
            return found->second;
    }
    return GetItemText(row, column);
}

// Keeps wholeTexts_ in step with the rows. A row equal to the size is accepted and appends.
void ListViewWindow::RowInserted(long row)
{
    if (row >= 0 && row <= static_cast<long>(wholeTexts_.size()))
        wholeTexts_.insert(wholeTexts_.begin() + row, std::map<int, wxString>());
}

void ListViewWindow::RowDeleted(long row)
{
    if (row >= 0 && row < static_cast<long>(wholeTexts_.size()))
        wholeTexts_.erase(wholeTexts_.begin() + row);
}

// The columns marked for cutting stay marked for the rows that come next.
void ListViewWindow::RowsDeleted() { wholeTexts_.clear(); }

// Starts from the whole text, so a widened column gets back what was cut before. It writes with
// SetItem because SetCellText would store the cut text as the whole one.
void ListViewWindow::ShowCut(long row, int column)
{
    const wxString whole = CellText(row, column);
    // The room the list leaves for a cell's text inside its column.
    const int room = std::max(0, GetColumnWidth(column) - FromDIP(12));
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    SetItem(row, column, CutPath(whole, dc, room));
}

void ListViewWindow::CutAll()
{
    for (long row = 0; row < static_cast<long>(wholeTexts_.size()); ++row) {
        for (const auto& entry : wholeTexts_[static_cast<std::size_t>(row)])
            ShowCut(row, entry.first);
    }
}

// Over a cell whose text is cut, the whole text is the tooltip.
void ListViewWindow::OnRowsMotion(wxMouseEvent& event)
{
    // Passed on first, so that the list's own mouse handling still runs.
    event.Skip();
    auto* rows = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (!rows)
        return;
    int flags = 0;
    const long row = HitTest(event.GetPosition(), flags);
    // The toolkit's list does not say the column: it is found from the widths.
    const int x = CalcUnscrolledPosition(event.GetPosition()).x;
    int column = -1;
    // Takes the first column whose right edge lies beyond x. With widths 80 and 120, x 100 falls
    // in column 1; x 200 lies past both and leaves -1.
    for (int c = 0, right = 0; c < GetColumnCount() && column < 0; ++c) {
        right += GetColumnWidth(c);
        if (x < right)
            column = c;
    }
    wxString tip;
    if (row != wxNOT_FOUND && column >= 0 && CutsInMiddle(column)) {
        const wxString whole = CellText(row, column);
        // Equal texts mean nothing was cut, so no tooltip is needed.
        if (whole != GetItemText(row, column))
            tip = whole;
    }
    if (tip.empty()) {
        // Touched only when the text changes, so moving within one cell leaves the tooltip alone.
        if (rows->GetToolTip())
            rows->UnsetToolTip();
    } else if (rows->GetToolTipText() != tip) {
        rows->SetToolTip(tip);
    }
}

// Makes row the one selected row, even in a list that allows several. An invalid row changes
// nothing.
void ListViewWindow::UserSelect(int row)
{
    if (row < 0 || row >= GetItemCount())
        return;
    // Each search goes on after row i, so clearing i on the way does not disturb the walk.
    for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
         i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (i != row)
            SetItemState(i, 0, wxLIST_STATE_SELECTED);
    }
    // Set before the row is selected, so that a handler called by the selection already finds the
    // new mark.
    selectionMark = row;
    SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}
