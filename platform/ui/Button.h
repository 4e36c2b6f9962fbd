// Push buttons, check boxes and group boxes.
#pragma once
#include "platform/ui/Wnd.h"

class CButton : public CWnd {
public:
    // BST_CHECKED or BST_UNCHECKED; push buttons report BST_UNCHECKED.
    int GetCheck() const;
    void SetCheck(int check);
};
