/*
 * Carries out list control calls on the ListViewWindow behind the handle, translating formats,
 * states and UTF-8 texts between the two interfaces. Without such a window, the calls return a
 * neutral value such as -1, 0, FALSE or an empty text. The selection mark and extended styles live
 * in that window, not in CListCtrl, so wrappers of the same control share them. Inserting and
 * deleting rows must keep the mark on its row.
 */
#include "platform/ui/ListCtrl.h"

#include "platform/ui/ControlWindows.h"
#include "platform/ui/FrameworkInternals.h"

namespace {

ListViewWindow* List(const CWnd* wnd) { return dynamic_cast<ListViewWindow*>(wnd->m_hWnd); }

wxListColumnFormat Format(int format)
{
    // Only the low two bits choose the alignment; other format bits are ignored, and the unused
    // value 3 gives left.
    switch (format & 3) {
    case LVCFMT_RIGHT:
        return wxLIST_FORMAT_RIGHT;
    case LVCFMT_CENTER:
        return wxLIST_FORMAT_CENTRE;
    default:
        return wxLIST_FORMAT_LEFT;
    }
}

// Serves for states and masks alike; bits other than selected and focused are dropped.
long WxState(UINT state)
{
    long result = 0;
    if (state & LVIS_SELECTED)
        result |= wxLIST_STATE_SELECTED;
    if (state & LVIS_FOCUSED)
        result |= wxLIST_STATE_FOCUSED;
    return result;
}

} // namespace

int CListCtrl::InsertColumn(int col, const char* heading, int format, int width, int)
{
    auto* list = List(this);
    if (!list)
        return -1;
    // A negative width, the default, sizes the column by its heading.
    return static_cast<int>(list->InsertColumn(col, wxString::FromUTF8(heading ? heading : ""), Format(format),
                                               width < 0 ? wxLIST_AUTOSIZE_USEHEADER : width));
}

int CListCtrl::GetColumnCount() const
{
    auto* list = List(this);
    return list ? list->GetColumnCount() : 0;
}

int CListCtrl::GetColumnWidth(int col) const
{
    auto* list = List(this);
    return list ? list->GetColumnWidth(col) : 0;
}

std::string CListCtrl::GetColumnText(int col) const
{
    auto* list = List(this);
    wxListItem item;
    // The mask asks for the text; GetColumn fills in only what it names.
    item.SetMask(wxLIST_MASK_TEXT);
    if (!list || !list->GetColumn(col, item))
        return {};
    return item.GetText().utf8_string();
}

int CListCtrl::InsertItem(int item, const char* text)
{
    auto* list = List(this);
    if (!list)
        return -1;
    // An index past the end appends: 10 in a list of three rows becomes 3.
    if (item > list->GetItemCount())
        item = list->GetItemCount();
    // The row starts empty and its text follows through SetCellText, after RowInserted has been
    // told of the new index.
    const long index = list->InsertItem(item, wxString());
    if (index >= 0) {
        list->RowInserted(index);
        list->SetCellText(index, 0, wxString::FromUTF8(text ? text : ""));
    }
    // The mark follows its row: with the mark on 2, a row inserted at 1 moves it to 3. A mark of
    // -1 is never touched, as index is at least 0 here.
    if (index >= 0 && list->selectionMark >= index)
        ++list->selectionMark;
    return static_cast<int>(index);
}

BOOL CListCtrl::SetItemText(int item, int subItem, const char* text)
{
    auto* list = List(this);
    if (!list || item < 0 || item >= list->GetItemCount())
        return FALSE;
    list->SetCellText(item, subItem, wxString::FromUTF8(text ? text : ""));
    return TRUE;
}

std::string CListCtrl::GetItemText(int item, int subItem) const
{
    auto* list = List(this);
    if (!list || item < 0 || item >= list->GetItemCount())
        return {};
    return list->CellText(item, subItem).utf8_string();
}

BOOL CListCtrl::SetItemData(int item, DWORD_PTR data)
{
    auto* list = List(this);
    if (!list || item < 0 || item >= list->GetItemCount())
        return FALSE;
    return list->SetItemPtrData(item, static_cast<wxUIntPtr>(data)) ? TRUE : FALSE;
}

DWORD_PTR CListCtrl::GetItemData(int item) const
{
    auto* list = List(this);
    if (!list || item < 0 || item >= list->GetItemCount())
        return 0;
    return static_cast<DWORD_PTR>(list->GetItemData(item));
}

int CListCtrl::GetItemCount() const
{
    auto* list = List(this);
    return list ? list->GetItemCount() : 0;
}

BOOL CListCtrl::DeleteItem(int item)
{
    auto* list = List(this);
    if (!list || item < 0 || item >= list->GetItemCount())
        return FALSE;
    // Covers the rest of the method, so notifications sent during the deletion do not pass for the
    // user's.
    UiInternal::ProgrammaticChange change;
    list->DeleteItem(item);
    list->RowDeleted(item);
    // Deleting the marked row clears the mark. Deleting one above it moves the mark up: from 5 to
    // 4 when row 2 goes.
    if (list->selectionMark == item) {
        list->selectionMark = -1;
    } else if (list->selectionMark > item) {
        --list->selectionMark;
    }
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems()
{
    auto* list = List(this);
    if (!list)
        return FALSE;
    UiInternal::ProgrammaticChange change;
    list->DeleteAllItems();
    list->RowsDeleted();
    list->selectionMark = -1;
    return TRUE;
}

BOOL CListCtrl::SetItemState(int item, UINT state, UINT mask)
{
    auto* list = List(this);
    if (!list)
        return FALSE;
    UiInternal::ProgrammaticChange change;
    // Item -1 means every row, and the answer is TRUE even for an empty list.
    if (item == -1) {
        for (long i = 0; i < list->GetItemCount(); ++i)
            list->SetItemState(i, WxState(state), WxState(mask));
        return TRUE;
    }
    if (item < 0 || item >= list->GetItemCount())
        return FALSE;
    // The mask names the bits to change and state gives their values: state 0 with mask
    // LVIS_SELECTED deselects the row and leaves its focus alone.
    return list->SetItemState(item, WxState(state), WxState(mask)) ? TRUE : FALSE;
}

UINT CListCtrl::GetItemState(int item, UINT mask) const
{
    auto* list = List(this);
    if (!list || item < 0 || item >= list->GetItemCount())
        return 0;
    const long state = list->GetItemState(item, WxState(mask));
    // Translated back bit by bit, because the toolkit's state values need not equal the LVIS ones.
    UINT result = 0;
    if (state & wxLIST_STATE_SELECTED)
        result |= LVIS_SELECTED;
    if (state & wxLIST_STATE_FOCUSED)
        result |= LVIS_FOCUSED;
    return result & mask;
}

int CListCtrl::GetNextItem(int start, int flags) const
{
    auto* list = List(this);
    if (!list)
        return -1;
    // Without flags any row matches. Given both flags, the focused test replaces the selected one,
    // so the two are not combined.
    int state = wxLIST_STATE_DONTCARE;
    if (flags & LVNI_SELECTED)
        state = wxLIST_STATE_SELECTED;
    if (flags & LVNI_FOCUSED)
        state = wxLIST_STATE_FOCUSED;
    // The search begins after start, so -1 includes row 0; passing each result back in walks
    // through the matches until -1.
    return static_cast<int>(list->GetNextItem(start, wxLIST_NEXT_ALL, state));
}

UINT CListCtrl::GetSelectedCount() const
{
    auto* list = List(this);
    return list ? static_cast<UINT>(list->GetSelectedItemCount()) : 0;
}

int CListCtrl::GetSelectionMark() const
{
    auto* list = List(this);
    return list ? list->selectionMark : -1;
}

int CListCtrl::SetSelectionMark(int item)
{
    auto* list = List(this);
    if (!list)
        return -1;
    // Returns the former mark so that a caller can restore it; the new one is stored as given,
    // without a range check.
    const int previous = list->selectionMark;
    list->selectionMark = item;
    return previous;
}

void CListCtrl::CutInMiddle(int col)
{
    if (auto* list = List(this))
        list->CutInMiddle(col);
}

DWORD CListCtrl::SetExtendedStyle(DWORD exStyle)
{
    auto* list = List(this);
    if (!list)
        return 0;
    const DWORD previous = list->extendedStyle;
    // The whole set is replaced, so a caller adding one style must include those it wants to keep.
    // Only the double-buffer bit is acted on here.
    list->extendedStyle = exStyle;
    list->SetDoubleBuffered((exStyle & LVS_EX_DOUBLEBUFFER) != 0);
    return previous;
}

DWORD CListCtrl::GetExtendedStyle() const
{
    auto* list = List(this);
    return list ? list->extendedStyle : 0;
}
