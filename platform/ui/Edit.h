// Edits and static texts: their text is CWnd::SetWindowText/GetWindowText.
#pragma once
#include "platform/ui/Wnd.h"

class CEdit : public CWnd {
public:
    void SetReadOnly(BOOL readOnly = TRUE);
    // Limits what the user can type (0: no limit).
    void SetLimitText(UINT max);
};

class CStatic : public CWnd {
public:
    void SetIcon(const wxIconBundle& icon);
};
