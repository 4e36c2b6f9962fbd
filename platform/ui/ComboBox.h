// Drop-down lists (and editable combo boxes): entries, the selection, per-entry data.
#pragma once
#include <string>
#include "platform/ui/Wnd.h"

constexpr int CB_ERR = -1;

class CComboBox : public CWnd {
public:
    int AddString(const char* text);
    int AddString(const std::string& text) { return AddString(text.c_str()); }
    int InsertString(int index, const char* text); // index -1: at the end
    int InsertString(int index, const std::string& text) { return InsertString(index, text.c_str()); }
    int DeleteString(int index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index); // -1 clears the selection; returns CB_ERR for an index out of range
    void GetLBText(int index, std::string& text) const;
    std::string GetLBText(int index) const;
    int FindStringExact(int startAfter, const char* text) const;
    int SelectString(int startAfter, const char* text); // prefix match, as the system's
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
};
