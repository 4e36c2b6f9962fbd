#include "platform/ui/ControlWindows.h"

#include <algorithm>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include "platform/ui/FrameworkInternals.h"
#include "platform/ui/MessageMap.h"

ProgressBarWindow::ProgressBarWindow(wxWindow* parent, int id, const wxPoint& position, const wxSize& size, bool border)
    : wxControl(parent, id, position, size, (border ? wxBORDER_SIMPLE : wxBORDER_NONE) | wxFULL_REPAINT_ON_RESIZE)
{
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ProgressBarWindow::OnPaint, this);
}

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
    const long span = static_cast<long>(upper) - lower;
    if (span <= 0 || pos <= lower)
        return;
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
}

int TabStripWindow::HeaderHeight() const { return GetCharHeight() + FromDIP(10); }

wxRect TabStripWindow::HeaderRect(int item) const
{
    int x = 2;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const int width = GetTextExtent(wxString::FromUTF8(items[static_cast<std::size_t>(i)].c_str())).x + FromDIP(16);
        if (i == item)
            return wxRect(x, 2, width, HeaderHeight() - 2);
        x += width;
    }
    return wxRect();
}

void TabStripWindow::UserSelect(int item)
{
    if (item < 0 || item >= static_cast<int>(items.size()) || item == selection)
        return;
    NMHDR changing{nullptr, 0, TCN_SELCHANGING};
    UiInternal::RouteNotify(this, changing);
    selection = item;
    Refresh();
    NMHDR changed{nullptr, 0, TCN_SELCHANGE};
    UiInternal::RouteNotify(this, changed);
}

void TabStripWindow::OnLeftDown(wxMouseEvent& event)
{
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        if (HeaderRect(i).Contains(event.GetPosition())) {
            UserSelect(i);
            return;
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
        if (selected)
            r.Inflate(2, 0), r.y -= 2, r.height += 2;
        dc.SetPen(wxPen(shadow));
        dc.SetBrush(wxBrush(selected ? face : face.ChangeLightness(92)));
        dc.DrawRectangle(r.x, r.y, r.width, r.height + 1);
        if (selected) {
            dc.SetPen(wxPen(face));
            dc.DrawLine(r.x + 1, r.y + r.height, r.x + r.width - 1, r.y + r.height);
        }
        const wxString text = wxString::FromUTF8(items[static_cast<std::size_t>(i)].c_str());
        const wxSize extent = dc.GetTextExtent(text);
        dc.DrawText(text, r.x + (r.width - extent.x) / 2, r.y + (r.height - extent.y) / 2);
    }
}

ListViewWindow::ListViewWindow(wxWindow* parent, int id, const wxPoint& position, const wxSize& size, long style)
    : wxListCtrl(parent, id, position, size, style)
{
}

void ListViewWindow::UserSelect(int row)
{
    if (row < 0 || row >= GetItemCount())
        return;
    for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
         i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (i != row)
            SetItemState(i, 0, wxLIST_STATE_SELECTED);
    }
    selectionMark = row;
    SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}
