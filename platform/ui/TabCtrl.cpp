/*
 * Keeps the tab texts and the selected index in the TabStripWindow behind the control. Each method
 * reaches that window through Strip, so a control with no window, or with one of another type,
 * gives the failure or empty value. Methods that change the tabs or the selection finish with
 * Refresh.
 */
#include "platform/ui/TabCtrl.h"

#include "platform/ui/ControlWindows.h"

namespace {

TabStripWindow* Strip(const CWnd* wnd) { return dynamic_cast<TabStripWindow*>(wnd->m_hWnd); }

} // namespace

int CTabCtrl::InsertItem(int item, const char* text)
{
    auto* strip = Strip(this);
    if (!strip || item < 0)
        return -1;
    // An index past the end appends: item 9 in a strip of 3 goes in at 3, and 3 is returned.
    const std::size_t at = std::min(static_cast<std::size_t>(item), strip->items.size());
    strip->items.insert(strip->items.begin() + static_cast<std::ptrdiff_t>(at), text ? text : "");
    // With nothing selected, tab 0 becomes the selection. Otherwise the selection stays with its
    // tab: if tab 1 is selected, an insert at 0 or 1 makes it 2, and an insert at 2 leaves it.
    if (strip->selection == -1) {
        strip->selection = 0;
    } else if (static_cast<int>(at) <= strip->selection) {
        ++strip->selection;
    }
    strip->Refresh();
    return static_cast<int>(at);
}

BOOL CTabCtrl::DeleteAllItems()
{
    auto* strip = Strip(this);
    if (!strip)
        return FALSE;
    strip->items.clear();
    strip->selection = -1;
    strip->Refresh();
    return TRUE;
}

int CTabCtrl::GetItemCount() const
{
    auto* strip = Strip(this);
    return strip ? static_cast<int>(strip->items.size()) : 0;
}

std::string CTabCtrl::GetItemText(int item) const
{
    auto* strip = Strip(this);
    if (!strip || item < 0 || item >= static_cast<int>(strip->items.size()))
        return {};
    return strip->items[static_cast<std::size_t>(item)];
}

int CTabCtrl::GetCurSel() const
{
    auto* strip = Strip(this);
    return strip ? strip->selection : -1;
}

int CTabCtrl::SetCurSel(int item)
{
    auto* strip = Strip(this);
    if (!strip || item < 0 || item >= static_cast<int>(strip->items.size()))
        return -1;
    const int previous = strip->selection;
    strip->selection = item;
    strip->Refresh();
    return previous;
}

BOOL CTabCtrl::GetItemRect(int item, CRect* rect) const
{
    auto* strip = Strip(this);
    if (!strip || item < 0 || item >= static_cast<int>(strip->items.size()))
        return FALSE;
    const wxRect r = strip->HeaderRect(item);
    *rect = CRect(r.x, r.y, r.x + r.width, r.y + r.height);
    return TRUE;
}
