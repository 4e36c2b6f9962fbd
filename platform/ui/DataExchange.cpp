/*
 * Moves values between a dialog's controls and the variables bound to them, in the direction that
 * m_bSaveAndValidate gives. The exchange functions find their control through PrepareCtrl and then
 * read or write it. Bad user input ends the exchange with a Failure, which UpdateData turns into
 * FALSE, while a missing control or one of the wrong kind raises std::logic_error, which
 * UpdateData lets through. Bindings listed before a failing one have already stored their values.
 */
#include "platform/ui/DataExchange.h"

#include <charconv>
#include <stdexcept>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include "platform/ui/MessageBox.h"
#include "platform/ui/Wnd.h"

HWND CDataExchange::PrepareCtrl(int id)
{
    CWnd* item = m_pDlgWnd ? m_pDlgWnd->GetDlgItem(id) : nullptr;
    if (!item)
        throw std::logic_error("data exchange: no control " + std::to_string(id) + " in the dialog");
    return item->m_hWnd;
}

void CDataExchange::Fail() { throw Failure{}; }

void DDX_Control(CDataExchange* dx, int id, CWnd& ctrl)
{
    if (ctrl.m_hWnd)
        return;
    ctrl.Attach(dx->PrepareCtrl(id));
}

void DDX_Text(CDataExchange* dx, int id, std::string& value)
{
    CWnd* item = CWnd::FromHandle(dx->PrepareCtrl(id));
    if (dx->m_bSaveAndValidate) {
        value = item->GetWindowText();
    } else {
        item->SetWindowText(value);
    }
}

namespace {

template <class Int>
void ExchangeInteger(CDataExchange* dx, int id, Int& value)
{
    CWnd* item = CWnd::FromHandle(dx->PrepareCtrl(id));
    if (!dx->m_bSaveAndValidate) {
        item->SetWindowText(std::to_string(value));
        return;
    }
    std::string text = item->GetWindowText();
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    // from_chars accepts no plus sign, so one is removed here: " +7 " is read as 7.
    if (!text.empty() && text[0] == '+')
        text.erase(0, 1);
    Int parsed{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Parsing stops at the first character that does not fit, so end must reach the end of the
    // text: "12a" is refused, as is a number too large for Int.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        AfxMessageBox(std::is_signed_v<Int> ? "Please enter an integer." : "Please enter a positive integer.",
                      MB_ICONEXCLAMATION);
        // Fail throws, so the focus has to move before it; value keeps its old content.
        item->SetFocus();
        dx->Fail();
    }
    value = parsed;
}

} // namespace

void DDX_Text(CDataExchange* dx, int id, int& value) { ExchangeInteger(dx, id, value); }
void DDX_Text(CDataExchange* dx, int id, unsigned int& value) { ExchangeInteger(dx, id, value); }

void DDX_Check(CDataExchange* dx, int id, int& value)
{
    auto* check = dynamic_cast<wxCheckBox*>(dx->PrepareCtrl(id));
    if (!check)
        throw std::logic_error("data exchange: control " + std::to_string(id) + " is not a check box");
    if (dx->m_bSaveAndValidate) {
        value = check->GetValue() ? BST_CHECKED : BST_UNCHECKED;
    } else {
        check->SetValue(value == BST_CHECKED);
    }
}

void DDX_Check(CDataExchange* dx, int id, bool& value)
{
    int state = value ? BST_CHECKED : BST_UNCHECKED;
    DDX_Check(dx, id, state);
    value = state == BST_CHECKED;
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index)
{
    auto* combo = dynamic_cast<wxChoice*>(dx->PrepareCtrl(id));
    if (!combo)
        throw std::logic_error("data exchange: control " + std::to_string(id) + " is not a combo box");
    if (dx->m_bSaveAndValidate) {
        index = combo->GetSelection();
    } else {
        // wxNOT_FOUND is -1, so an empty selection reads back as -1.
        combo->SetSelection(index < 0 ? wxNOT_FOUND : index);
    }
}
