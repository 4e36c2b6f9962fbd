/*
 * Maps the combo box calls of CComboBox onto the wx control behind m_hWnd. Each call looks the
 * control up anew, so nothing is cached here and entries, selection and item data live in the
 * control. Without a fitting control, calls that return an index or status give CB_ERR.
 */
#include "platform/ui/ComboBox.h"

#include <wx/choice.h>

namespace {

// In wxGTK wxComboBox derives from wxChoice, so the cast also serves editable boxes. Null for
// other controls.
wxChoice* Combo(const CWnd* wnd) { return dynamic_cast<wxChoice*>(wnd->m_hWnd); }

// Also rejects a null control, so callers need just this one check.
bool InRange(wxChoice* combo, int index) { return combo && index >= 0 && index < static_cast<int>(combo->GetCount()); }

} // namespace

int CComboBox::AddString(const char* text)
{
    auto* combo = Combo(this);
    return combo ? combo->Append(wxString::FromUTF8(text ? text : "")) : CB_ERR;
}

// An index equal to the count appends: with 3 entries, 3 is accepted and 4 gives CB_ERR.
int CComboBox::InsertString(int index, const char* text)
{
    auto* combo = Combo(this);
    if (!combo)
        return CB_ERR;
    if (index < 0)
        return AddString(text);
    if (index > static_cast<int>(combo->GetCount()))
        return CB_ERR;
    return combo->Insert(wxString::FromUTF8(text ? text : ""), static_cast<unsigned>(index));
}

int CComboBox::DeleteString(int index)
{
    auto* combo = Combo(this);
    if (!InRange(combo, index))
        return CB_ERR;
    combo->Delete(static_cast<unsigned>(index));
    return static_cast<int>(combo->GetCount());
}

void CComboBox::ResetContent()
{
    if (auto* combo = Combo(this))
        combo->Clear();
}

int CComboBox::GetCount() const
{
    auto* combo = Combo(this);
    return combo ? static_cast<int>(combo->GetCount()) : 0;
}

int CComboBox::GetCurSel() const
{
    auto* combo = Combo(this);
    return combo ? combo->GetSelection() : CB_ERR;
}

int CComboBox::SetCurSel(int index)
{
    auto* combo = Combo(this);
    if (!combo)
        return CB_ERR;
    // Clearing returns CB_ERR although it succeeded, so the result does not tell it from a
    // failure.
    if (index == -1) {
        combo->SetSelection(wxNOT_FOUND);
        return CB_ERR;
    }
    if (!InRange(combo, index))
        return CB_ERR;
    combo->SetSelection(index);
    return index;
}

void CComboBox::GetLBText(int index, std::string& text) const { text = GetLBText(index); }

std::string CComboBox::GetLBText(int index) const
{
    auto* combo = Combo(this);
    if (!InRange(combo, index))
        return {};
    return combo->GetString(static_cast<unsigned>(index)).utf8_string();
}

// Compares whole entries without regard to case. The search begins after startAfter and wraps:
// with 3 entries and startAfter 2 the order is 0, 1, 2; -1 starts at the top.
int CComboBox::FindStringExact(int startAfter, const char* text) const
{
    auto* combo = Combo(this);
    if (!combo)
        return CB_ERR;
    const wxString wanted = wxString::FromUTF8(text ? text : "");
    const int count = static_cast<int>(combo->GetCount());
    for (int n = 0; n < count; ++n) {
        const int i = (startAfter + 1 + n) % count;
        if (combo->GetString(static_cast<unsigned>(i)).IsSameAs(wanted, false))
            return i;
    }
    return CB_ERR;
}

// Searches in the same wrapping order, but an empty text matches the first entry tried.
int CComboBox::SelectString(int startAfter, const char* text)
{
    auto* combo = Combo(this);
    if (!combo)
        return CB_ERR;
    const wxString prefix = wxString::FromUTF8(text ? text : "").Lower();
    const int count = static_cast<int>(combo->GetCount());
    for (int n = 0; n < count; ++n) {
        const int i = (startAfter + 1 + n) % count;
        if (combo->GetString(static_cast<unsigned>(i)).Lower().StartsWith(prefix)) {
            combo->SetSelection(i);
            return i;
        }
    }
    return CB_ERR;
}

int CComboBox::SetItemData(int index, DWORD_PTR data)
{
    auto* combo = Combo(this);
    if (!InRange(combo, index))
        return CB_ERR;
    // The value is stored as an untyped pointer, which the control does not delete.
    combo->SetClientData(static_cast<unsigned>(index), reinterpret_cast<void*>(data));
    return 0;
}

// 0 stands for a bad index as well as for stored data of 0.
DWORD_PTR CComboBox::GetItemData(int index) const
{
    auto* combo = Combo(this);
    if (!InRange(combo, index))
        return 0;
    return reinterpret_cast<DWORD_PTR>(combo->GetClientData(static_cast<unsigned>(index)));
}
