/*
 * Reads or sets a check box's state; without one, reading gives BST_UNCHECKED and setting does
 * nothing.
 */
#include "platform/ui/Button.h"

#include <wx/checkbox.h>

int CButton::GetCheck() const
{
    auto* check = dynamic_cast<wxCheckBox*>(m_hWnd);
    return check && check->GetValue() ? BST_CHECKED : BST_UNCHECKED;
}

void CButton::SetCheck(int state)
{
    if (auto* check = dynamic_cast<wxCheckBox*>(m_hWnd))
        check->SetValue(state == BST_CHECKED);
}
