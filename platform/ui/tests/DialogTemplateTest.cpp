// Dialogs built from templates: controls where the template puts them, with their ids, kinds,
// texts and styles; data exchange both ways.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include "platform/ui/WindowFramework.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

// Each row gives kind, id, x, y, width, height, text and optional style, with positions and sizes
// in dialog units. The geometry test loops over this same table, so a new row is checked there
// without further code. Rows that are looked up need an id of their own, because FindWindow
// searches by id.
const ControlTemplate kControls[] = {
    {ControlKind::GroupBox, IDC_STATIC, 7, 7, 244, 49, "Image file"},
    {ControlKind::Edit, 1006, 14, 18, 178, 12, nullptr, ES_AUTOHSCROLL},
    {ControlKind::PushButton, 1001, 197, 18, 49, 14, "&Browse"},
    {ControlKind::CheckBox, 1010, 14, 38, 115, 10, "&Don't add to recent documents"},
    {ControlKind::Edit, 1008, 14, 73, 162, 12, nullptr, ES_PASSWORD},
    {ControlKind::Edit, 1027, 22, 127, 44, 12, nullptr, ES_NUMBER},
    {ControlKind::ComboBox, 1035, 7, 90, 30, 47, nullptr, CBS_DROPDOWNLIST | WS_VSCROLL},
    {ControlKind::Static, 1024, 161, 76, 50, 8, "128 bits"},
    {ControlKind::PushButton, 1002, 181, 73, 65, 14, "&Change password", WS_DISABLED},
    {ControlKind::PushButton, IDOK, 131, 110, 50, 14, "OK", BS_DEFPUSHBUTTON},
    {ControlKind::PushButton, IDCANCEL, 185, 110, 50, 14, "Cancel"},
};
// 258 by 130 is the client area in dialog units, without caption and border; the first test
// repeats these numbers and has to change with them.
const DialogTemplate kTemplate{104,      "Exchange", 258, 130, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                               kControls};

// The example of the framework's use: members exchanged with controls 1006, 1010 and 1027.
class ExchangeDialog : public CDialogEx {
public:
    ExchangeDialog() : CDialogEx(kTemplate) {}
    // These starting values are also the texts and state that the exchange test expects to find in
    // the controls: the path, a checked box and "20".
    std::string path = "/images/a.img";
    bool dontAddToRecent = true;
    int length = 20;

protected:
    void DoDataExchange(CDataExchange* dx) override
    {
        CDialogEx::DoDataExchange(dx);
        // The same lines serve both directions: they fill the controls when the dialog opens and
        // fill the members on OK. The member's type decides the conversion, so the int behind 1027
        // needs text that is a number, while the string behind 1006 does not.
        DDX_Text(dx, 1006, path);
        DDX_Check(dx, 1010, dontAddToRecent);
        DDX_Text(dx, 1027, length);
    }
};

TEST(DialogTemplate, ControlsSitWhereTheTemplateSaysWithTheirIdsAndKinds)
{
    ExchangeDialog dialog;
    // The action is registered before DoModal, which runs it once the dialog is open. DoModal
    // blocks until something ends the dialog, so the action has to finish with a command that
    // closes it.
    WhenModal([](CWnd& dlg) {
        wxWindow* wnd = dlg.m_hWnd;
        for (const ControlTemplate& entry : kControls) {
            // IDC_STATIC is the shared id of controls nobody addresses, so a lookup by it could
            // not tell which one is meant.
            if (entry.id == IDC_STATIC)
                continue;
            SCOPED_TRACE(entry.id);
            wxWindow* control = wnd->FindWindow(entry.id);
            ASSERT_NE(control, nullptr);
            // Both corners are converted and then subtracted, because converting the width alone
            // can round differently. If a unit were 1.75 pixels and fractions were cut, x 197 and
            // width 49 would give 344 and 430, so 86 pixels, while 49 alone would give 85.
            const wxPoint topLeft = wnd->ConvertDialogToPixels(wxPoint(entry.x, entry.y));
            const wxPoint bottomRight = wnd->ConvertDialogToPixels(wxPoint(entry.x + entry.cx, entry.y + entry.cy));
            EXPECT_EQ(control->GetPosition(), topLeft);
            EXPECT_EQ(control->GetSize().x, bottomRight.x - topLeft.x);
            // The template height of a combo box includes its dropped list, 47 units for 1035, so
            // the closed control is not that tall.
            if (entry.kind != ControlKind::ComboBox) {
                EXPECT_EQ(control->GetSize().y, bottomRight.y - topLeft.y);
            }
        }
        CRect client;
        dlg.GetClientRect(&client);
        EXPECT_EQ(wxSize(client.Width(), client.Height()), wnd->ConvertDialogToPixels(wxSize(258, 130)));
        // From here on, kinds and styles are checked through the toolkit: the kind picks the
        // class, ES_PASSWORD becomes a window flag and WS_DISABLED turns the control off.
        EXPECT_NE(dynamic_cast<wxCheckBox*>(wnd->FindWindow(1010)), nullptr);
        EXPECT_NE(dynamic_cast<wxChoice*>(wnd->FindWindow(1035)), nullptr);
        EXPECT_TRUE(wnd->FindWindow(1008)->HasFlag(wxTE_PASSWORD));
        EXPECT_FALSE(wnd->FindWindow(1002)->IsEnabled());
        EXPECT_EQ(dlg.GetDlgItem(1024)->GetWindowText(), "128 bits");
        // The ampersand that marks the access key stays in the text, so comparisons must include
        // it.
        EXPECT_EQ(dlg.GetDlgItem(1001)->GetWindowText(), "&Browse");
        EXPECT_EQ(dlg.GetWindowText(), "Exchange");
        // GetDlgItem hands out an object of the class that fits the control's kind even when no
        // member is bound to it. Other tests rely on this when they static_cast its result.
        EXPECT_NE(dynamic_cast<CButton*>(dlg.GetDlgItem(1010)), nullptr);
        EXPECT_NE(dynamic_cast<CComboBox*>(dlg.GetDlgItem(1035)), nullptr);
        // No row has the id 4242, and an unknown id gives null, not an empty wrapper.
        EXPECT_EQ(dlg.GetDlgItem(4242), nullptr);
        EXPECT_TRUE(Click(dlg, IDCANCEL));
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The window is gone after DoModal while the C++ object lives on, which is why tests can still
    // read its members afterwards.
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST(DialogTemplate, ASingleControlKeepsItsPlaceInsteadOfFillingTheDialog)
{
    // The table must keep exactly one row: the toolkit stretches an only child over the whole
    // client area of a top-level window, and a second row would switch off the behaviour this test
    // guards against.
    const ControlTemplate tab[] = {{ControlKind::TabControl, 1000, 7, 7, 477, 217, nullptr}};
    const DialogTemplate main{102, "Quillon", 491, 231, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, tab};
    CDialogEx dialog(main);
    WhenModal([](CWnd& dlg) {
        wxWindow* control = dlg.m_hWnd->FindWindow(1000);
        EXPECT_EQ(control->GetPosition(), dlg.m_hWnd->ConvertDialogToPixels(wxPoint(7, 7)));
        EXPECT_EQ(control->GetSize(), dlg.m_hWnd->ConvertDialogToPixels(wxSize(477, 217)));
        // The template has no Cancel button. When Click returns false, the comma expression sends
        // the command directly, and the dialog ends that way.
        EXPECT_TRUE(Click(dlg, IDCANCEL) || (dlg.SendCommand(IDCANCEL), true));
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST(DialogTemplate, ADigitsOnlyEditTakesNoLettersFromTheKeyboard)
{
    ExchangeDialog dialog;
    WhenModal([](CWnd& dlg) {
        // A key that the edit refuses is consumed before the control sees it; one it takes goes on.
        auto typed = [&](wxChar key, int id) {
            wxKeyEvent event(wxEVT_CHAR);
            // The key code and the Unicode character are separate fields of the event, and a
            // handler may read either, so both are set.
            event.m_keyCode = key;
            event.m_uniChar = key;
            event.SetEventObject(dlg.m_hWnd->FindWindow(id));
            return !dlg.m_hWnd->FindWindow(id)->ProcessWindowEvent(event);
        };
        EXPECT_FALSE(typed('a', 1027));
        // The minus sign is refused too, so a negative number cannot be typed into such a field.
        EXPECT_FALSE(typed('-', 1027));
        EXPECT_TRUE(typed('7', 1027));
        EXPECT_TRUE(typed('a', 1006)); // an edit without ES_NUMBER takes anything
        dlg.SendCommand(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST(DataExchange, MembersGoIntoTheControlsAndComeBackOnOk)
{
    ExchangeDialog dialog;
    WhenModal([](CWnd& dlg) {
        EXPECT_EQ(dlg.GetDlgItemText(1006), "/images/a.img"); // OnInitDialog pushed the members
        EXPECT_EQ(static_cast<CButton*>(dlg.GetDlgItem(1010))->GetCheck(), BST_CHECKED);
        EXPECT_EQ(dlg.GetDlgItemText(1027), "20");
        // The accented letter checks that text outside ASCII survives the way from the control
        // back into the string member.
        EXPECT_TRUE(TypeText(dlg, 1006, "/images/b\u00e9.img"));
        // The box starts checked, so one click clears it and the member must come back false.
        EXPECT_TRUE(Click(dlg, 1010));
        EXPECT_TRUE(TypeText(dlg, 1027, "64"));
        EXPECT_TRUE(Click(dlg, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.path, "/images/b\u00e9.img");
    EXPECT_FALSE(dialog.dontAddToRecent);
    EXPECT_EQ(dialog.length, 64);
}

TEST(DataExchange, ANumberFieldThatHoldsNoNumberKeepsTheDialogOpen)
{
    // The responder has to be in place before the first box appears; it records the complaints
    // counted at the end.
    ScriptedResponder answers;
    ExchangeDialog dialog;
    WhenModal([&](CWnd& dlg) {
        // Typed digits only: the field refuses letters from the keyboard, not from a paste.
        EXPECT_TRUE(TypeText(dlg, 1027, ""));
        // The click itself succeeds, but the empty text fails the exchange, so OK leaves the
        // window open.
        EXPECT_TRUE(Click(dlg, IDOK));
        EXPECT_NE(dlg.m_hWnd, nullptr);
        // TRUE means from the controls into the members. This direct call fails as the OK click
        // did and raises a second box, hence the two recorded questions below.
        EXPECT_FALSE(dialog.UpdateData(TRUE));
        EXPECT_TRUE(TypeText(dlg, 1027, "12"));
        EXPECT_TRUE(Click(dlg, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.length, 12);
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[0].text, "Please enter an integer.");
    EXPECT_EQ(answers.Asked()[0].type, MB_ICONEXCLAMATION);
}

} // namespace
