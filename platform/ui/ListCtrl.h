// The report-view list control: columns, rows of texts, item data, selection and the selection
// mark (the row the user last selected; -1 until then and after the rows are deleted).
#pragma once
#include <string>
#include "platform/ui/Wnd.h"

constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;

constexpr UINT LVIS_FOCUSED = 0x1;
constexpr UINT LVIS_SELECTED = 0x2;
constexpr UINT LVIF_STATE = 0x8;

constexpr int LVNI_ALL = 0x0;
constexpr int LVNI_FOCUSED = 0x1;
constexpr int LVNI_SELECTED = 0x2;

class CListCtrl : public CWnd {
public:
    int InsertColumn(int col, const char* heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    int GetColumnCount() const;
    int GetColumnWidth(int col) const;
    std::string GetColumnText(int col) const;

    // Returns the new row's index, or -1.
    int InsertItem(int item, const char* text);
    int InsertItem(int item, const std::string& text) { return InsertItem(item, text.c_str()); }
    BOOL SetItemText(int item, int subItem, const char* text);
    BOOL SetItemText(int item, int subItem, const std::string& text)
    {
        return SetItemText(item, subItem, text.c_str());
    }
    std::string GetItemText(int item, int subItem) const;
    BOOL SetItemData(int item, DWORD_PTR data);
    DWORD_PTR GetItemData(int item) const;
    int GetItemCount() const;
    BOOL DeleteItem(int item);
    BOOL DeleteAllItems();

    BOOL SetItemState(int item, UINT state, UINT mask);
    UINT GetItemState(int item, UINT mask) const;
    int GetNextItem(int start, int flags) const;
    UINT GetSelectedCount() const;
    int GetSelectionMark() const;
    int SetSelectionMark(int item);

    // The texts of column col that are wider than the column are shown cut in the middle
    // ("/home/ann/…/vault.img"), so that a path's file name stays in sight; the whole text stays
    // the item's text (GetItemText) and is the cell's tooltip. Set before the rows are added.
    void CutInMiddle(int col);

    // LVS_EX_FULLROWSELECT, LVS_EX_DOUBLEBUFFER, LVS_EX_GRIDLINES; returns the previous styles.
    // Rows are always selected as a whole here; the styles are kept and reported.
    DWORD SetExtendedStyle(DWORD exStyle);
    DWORD GetExtendedStyle() const;
};
