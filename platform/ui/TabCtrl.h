// The tab control: a strip of tab headers drawn by the framework over a display area. As the
// original control it shows no pages itself: the owner creates page windows as its children,
// places them from GetItemRect/GetClientRect and shows the page of the selected tab.
// A user's click on a header selects it and sends TCN_SELCHANGE (reflected first to the
// control's object, see MessageMap.h); SetCurSel sends nothing.
#pragma once
#include <string>
#include "platform/ui/Wnd.h"

class CTabCtrl : public CWnd {
public:
    int InsertItem(int item, const char* text); // returns the index, or -1
    BOOL DeleteAllItems();
    int GetItemCount() const;
    std::string GetItemText(int item) const;
    int GetCurSel() const;
    int SetCurSel(int item); // returns the previous selection
    // The header of tab item, in the control's client coordinates.
    BOOL GetItemRect(int item, CRect* rect) const;
};
