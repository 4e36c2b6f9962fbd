// Message maps: commands and notifications reach the handlers their tables name, searched from
// the derived class to its bases; a control's own object sees its notification first.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "platform/ui/WindowFramework.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

// The ids are what the message maps below refer to. 1010 and 1011 must stay neighbours because a
// single range entry covers both.
const ControlTemplate kControls[] = {
    {ControlKind::TabControl, 1000, 7, 7, 200, 100, nullptr},
    {ControlKind::ListView, 1001, 7, 110, 150, 60, nullptr, LVS_REPORT | LVS_SINGLESEL},
    {ControlKind::PushButton, 1002, 160, 110, 50, 14, "Base"},
    {ControlKind::PushButton, 1003, 160, 126, 50, 14, "Derived"},
    {ControlKind::PushButton, 1010, 160, 142, 20, 14, "A"},
    {ControlKind::PushButton, 1011, 182, 142, 20, 14, "B"},
    {ControlKind::Edit, 1008, 7, 175, 100, 12, nullptr},
    {ControlKind::ComboBox, 1035, 110, 175, 40, 50, nullptr, CBS_DROPDOWNLIST},
    {ControlKind::CheckBox, 1014, 7, 190, 80, 10, "&Add to favorites"},
    {ControlKind::PushButton, IDOK, 160, 190, 50, 14, "OK", BS_DEFPUSHBUTTON},
};
const DialogTemplate kTemplate{120, "Messages", 220, 210, WS_POPUP | WS_CAPTION | WS_SYSMENU, kControls};

// Handlers append here in the order they run, so one comparison checks both which handler ran and
// when.
std::vector<std::string> calls;

// A tab control that handles its own selection change through reflection. Its map is consulted
// when the object is bound to the control, as DDX_Control does in BaseDialog.
class ReflectingTab : public CTabCtrl {
    // The new tab is already current when this notification comes, so GetCurSel gives the tab that
    // was clicked.
    void OnSelChange(NMHDR*, LRESULT*) { calls.push_back("tab reflect " + std::to_string(GetCurSel())); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ReflectingTab, CTabCtrl)
ON_NOTIFY_REFLECT(TCN_SELCHANGE, &ReflectingTab::OnSelChange)
END_MESSAGE_MAP()

class BaseDialog : public CDialogEx {
public:
    BaseDialog() : CDialogEx(kTemplate) {}
    ReflectingTab tab;
    CListCtrl list;
    CComboBox combo;

protected:
    void DoDataExchange(CDataExchange* dx) override
    {
        // DDX_Control ties each member object to the window with that id; until then the members
        // have no window to work on.
        DDX_Control(dx, 1000, tab);
        DDX_Control(dx, 1001, list);
        DDX_Control(dx, 1035, combo);
    }
    BOOL OnInitDialog() override
    {
        // The base call comes first because it runs the data exchange that binds tab, list and
        // combo, and the lines below need them bound.
        CDialogEx::OnInitDialog();
        tab.InsertItem(0, "Images");
        tab.InsertItem(1, "Favorites");
        list.InsertColumn(0, "Letter", LVCFMT_LEFT, 50);
        list.InsertItem(0, "K");
        list.InsertItem(1, "L");
        combo.AddString("A");
        combo.AddString("B");
        return TRUE;
    }
    virtual void OnBase() { calls.push_back("base 1002"); }
    // Runs for a tab change that no control object handled itself; the two tests check one case
    // each.
    void OnTabChange(NMHDR*, LRESULT*) { calls.push_back("tab at parent"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(BaseDialog, CDialogEx)
ON_BN_CLICKED(1002, &BaseDialog::OnBase)
ON_NOTIFY(TCN_SELCHANGE, 1000, &BaseDialog::OnTabChange)
END_MESSAGE_MAP()

class DerivedDialog : public BaseDialog {
    void OnDerived() { calls.push_back("derived 1003"); }
    void OnRange(UINT id) { calls.push_back("range " + std::to_string(id)); }
    void OnEdit() { calls.push_back("edit " + GetDlgItemText(1008)); }
    void OnCombo() { calls.push_back("combo " + std::to_string(combo.GetCurSel())); }
    // No member is bound to 1014, so the object comes from GetDlgItem, and the cast relies on it
    // being a button for this kind.
    void OnCheck() { calls.push_back("check " + std::to_string(static_cast<CButton*>(GetDlgItem(1014))->GetCheck())); }
    void OnDblClk(NMHDR* nm, LRESULT* result)
    {
        // The header is the first part of the larger record, so the cast recovers the rest. It
        // holds for this notification code alone; another code brings another record.
        auto* item = reinterpret_cast<NMITEMACTIVATE*>(nm);
        calls.push_back("dblclk " + std::to_string(item->iItem) + " mark " + std::to_string(list.GetSelectionMark()));
        *result = 0;
    }
    void OnItemChanged(NMHDR* nm, LRESULT*)
    {
        auto* item = reinterpret_cast<NMLISTVIEW*>(nm);
        // The notification also comes when a row loses its selection. Moving from row 1 to row 0
        // changes both rows, and without this test the one deselected would be logged as selected.
        if (item->uNewState & LVIS_SELECTED)
            calls.push_back("selected " + std::to_string(item->iItem));
    }
    DECLARE_MESSAGE_MAP()
};
// The second name links to the base's table. 1002 has no entry here, so the search goes on to
// BaseDialog and ends at OnBase.
BEGIN_MESSAGE_MAP(DerivedDialog, BaseDialog)
ON_BN_CLICKED(1003, &DerivedDialog::OnDerived)
ON_COMMAND_RANGE(1010, 1011, &DerivedDialog::OnRange)
ON_EN_CHANGE(1008, &DerivedDialog::OnEdit)
ON_CBN_SELCHANGE(1035, &DerivedDialog::OnCombo)
ON_BN_CLICKED(1014, &DerivedDialog::OnCheck)
ON_NOTIFY(NM_DBLCLK, 1001, &DerivedDialog::OnDblClk)
ON_NOTIFY(LVN_ITEMCHANGED, 1001, &DerivedDialog::OnItemChanged)
END_MESSAGE_MAP()

TEST(MessageMap, CommandsAndNotificationsReachTheHandlersOfTheirTables)
{
    calls.clear();
    DerivedDialog dialog;
    WhenModal([&](CWnd& dlg) {
        EXPECT_TRUE(Click(dlg, 1002));
        EXPECT_TRUE(Click(dlg, 1003));
        EXPECT_TRUE(Click(dlg, 1011));
        // The whole text counts as one change here: the expected list holds a single "edit abc",
        // not an entry per letter.
        EXPECT_TRUE(TypeText(dlg, 1008, "abc"));
        EXPECT_TRUE(PickComboEntry(dlg, 1035, 1));
        EXPECT_TRUE(Click(dlg, 1014));
        EXPECT_TRUE(ClickTab(dialog.tab, 1));
        EXPECT_TRUE(ClickTab(dialog.tab, 1)); // already selected: no change, no notification
        // Row -1 stands for the empty area below the rows. The handler still runs, with item -1
        // and no selection mark.
        EXPECT_TRUE(DoubleClickListRow(dlg, 1001, -1));
        EXPECT_TRUE(ClickListRow(dlg, 1001, 1));
        // The first click of the pair selects row 0, so "selected 0" is logged before "dblclk 0
        // mark 0".
        EXPECT_TRUE(DoubleClickListRow(dlg, 1001, 0));
        EXPECT_TRUE(Click(dlg, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const std::vector<std::string> expected = {
        "base 1002",         "derived 1003", "range 1011", "edit abc",        "combo 1", "check 1",
        "tab reflect 1", // the parent's ON_NOTIFY does not run: the control's own map handled it
        "dblclk -1 mark -1", "selected 1",   "selected 0", "dblclk 0 mark 0",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(dialog.tab.m_hWnd, nullptr); // members let go of their windows with the dialog
}

TEST(MessageMap, AnUnboundControlsNotificationGoesToTheParent)
{
    calls.clear();
    // Declares no message map of its own, so BaseDialog's table applies. The empty exchange leaves
    // the member tab unbound, which keeps ReflectingTab's map out of play.
    struct Plain : BaseDialog {
        void DoDataExchange(CDataExchange*) override {}
        BOOL OnInitDialog() override
        {
            // The base version is not called because it fills the bound members, which have no
            // windows here; the tabs are added through the object GetDlgItem returns.
            static_cast<CTabCtrl*>(GetDlgItem(1000))->InsertItem(0, "One");
            static_cast<CTabCtrl*>(GetDlgItem(1000))->InsertItem(1, "Two");
            return TRUE;
        }
    } dialog;
    WhenModal([](CWnd& dlg) {
        EXPECT_TRUE(ClickTab(*dlg.GetDlgItem(1000), 1));
        dlg.SendCommand(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The same click that gave "tab reflect 1" above now reaches the ON_NOTIFY entry of the
    // parent.
    EXPECT_EQ(calls, std::vector<std::string>{"tab at parent"});
}

} // namespace
