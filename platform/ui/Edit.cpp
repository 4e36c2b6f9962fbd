/*
 * Each setter here casts the window handle to the wx control it needs, so a null handle or another
 * kind of control makes the call do nothing.
 */
#include "platform/ui/Edit.h"

#include <wx/iconbndl.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

void CEdit::SetReadOnly(BOOL readOnly)
{
    if (auto* edit = dynamic_cast<wxTextCtrl*>(m_hWnd))
        edit->SetEditable(readOnly == FALSE);
}

void CEdit::SetLimitText(UINT max)
{
    if (auto* edit = dynamic_cast<wxTextCtrl*>(m_hWnd))
        edit->SetMaxLength(max);
}

void CStatic::SetIcon(const wxIconBundle& icon)
{
    auto* picture = dynamic_cast<wxStaticBitmap*>(m_hWnd);
    if (!picture || icon.IsEmpty())
        return;
    wxBitmap bitmap;
    // Without a 32-pixel icon the next larger is taken, then a smaller one.
    bitmap.CopyFromIcon(icon.GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NEAREST_LARGER));
    picture->SetBitmap(bitmap);
}
