// The controls' own behaviour: list rows, item data and the selection mark; the progress bar's
// range, step and colour; combo boxes; tab headers; the system menu and system commands.
#include <gtest/gtest.h>
#include <vector>
#include <wx/window.h>
#include "platform/ui/WindowFramework.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

// Places are x, y, width and height in dialog units. The ids must match those in DoDataExchange
// below.
const ControlTemplate kControls[] = {
    {ControlKind::TabControl, 1000, 7, 7, 200, 80, nullptr},
    {ControlKind::ListView, 1001, 7, 90, 150, 60, nullptr, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS},
    {ControlKind::ProgressBar, 1005, 7, 155, 138, 10, nullptr, PBS_SMOOTH},
    {ControlKind::ComboBox, 1018, 160, 90, 35, 30, nullptr, CBS_DROPDOWNLIST},
};
// GetSystemMenu returns null without WS_SYSMENU, so the system menu test depends on this style.
const DialogTemplate kTemplate{140,      "Controls", 220, 175, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                               kControls};

// One dialog serves most tests here. The control objects are members, bound to their windows by
// DoDataExchange, and the checks need those bindings in place when the queued action runs.
// sysCommands outlives the window, so it can be read after DoModal returns.
class ControlsDialog : public CDialogEx {
public:
    ControlsDialog() : CDialogEx(kTemplate) {}
    CTabCtrl tab;
    CListCtrl list;
    CProgressCtrl bar;
    CComboBox unit;
    std::vector<UINT> sysCommands;

protected:
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, 1000, tab);
        DDX_Control(dx, 1001, list);
        DDX_Control(dx, 1005, bar);
        DDX_Control(dx, 1018, unit);
    }
    void OnSysCommand(UINT id, LPARAM lParam) override
    {
        sysCommands.push_back(id);
        // The low four bits are ignored, so 16 to 31 all count as the test's own menu item and
        // stop here. SC_CLOSE goes on to the base class, which closes the dialog.
        if ((id & 0xFFF0) != 16)
            CDialogEx::OnSysCommand(id, lParam);
    }
};

// Runs check inside the dialog's modal loop, then cancels the dialog so that DoModal returns. A
// failed ASSERT in check leaves only check itself, so the cancel below still happens.
template <class Check>
void RunWith(Check check)
{
    ControlsDialog dialog;
    WhenModal([&](CWnd& dlg) {
        check(dialog, dlg);
        // A check may have closed the dialog itself; then there is no window left to cancel.
        if (dialog.m_hWnd)
            dlg.SendCommand(IDCANCEL);
    });
    dialog.DoModal();
}

TEST(ListCtrl, RowsItemDataAndTheSelectionMark)
{
    RunWith([](ControlsDialog& d, CWnd& dlg) {
        CListCtrl& list = d.list;
        EXPECT_EQ(list.InsertColumn(0, "Letter", LVCFMT_LEFT, 50, 0), 0);
        EXPECT_EQ(list.InsertColumn(1, "Size", LVCFMT_LEFT, 80, 1), 1);
        EXPECT_EQ(list.GetColumnCount(), 2);
        EXPECT_EQ(list.GetColumnWidth(1), 80);
        EXPECT_EQ(list.GetColumnText(0), "Letter");
        // The setter returns the style it replaced, here none.
        EXPECT_EQ(list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER), 0u);
        EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
        for (int i = 0; i < 3; ++i) {
            // Inserting at the current count appends. The rows become K, L and M, with sizes 0GB
            // to 2GB and data 20 to 22.
            const int row = list.InsertItem(list.GetItemCount(), std::string(1, static_cast<char>('K' + i)));
            EXPECT_EQ(row, i);
            EXPECT_TRUE(list.SetItemText(row, 1, std::to_string(i) + "GB"));
            EXPECT_TRUE(list.SetItemData(row, static_cast<DWORD_PTR>(20 + i)));
        }
        EXPECT_EQ(list.GetItemText(2, 0), "M");
        EXPECT_EQ(list.GetItemText(1, 1), "1GB");
        EXPECT_EQ(list.GetItemData(2), 22u);
        // Selecting by program leaves the mark alone; the user's click sets it.
        EXPECT_EQ(list.GetSelectionMark(), -1);
        list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
        EXPECT_EQ(list.GetSelectionMark(), -1);
        // Starting from -1 makes the search include row 0.
        EXPECT_EQ(list.GetNextItem(-1, LVNI_SELECTED), 0);
        EXPECT_TRUE(ClickListRow(dlg, 1001, 2));
        EXPECT_EQ(list.GetSelectionMark(), 2);
        // One selected row means that the click also took the selection away from row 0.
        EXPECT_EQ(list.GetSelectedCount(), 1u);
        EXPECT_EQ(list.GetItemState(2, LVIS_SELECTED), LVIS_SELECTED);
        EXPECT_TRUE(list.DeleteItem(0));
        // Deleting row 0 moves the later rows up: the mark follows its row from 2 to 1, and so
        // does the item data 22.
        EXPECT_EQ(list.GetSelectionMark(), 1);
        EXPECT_EQ(list.GetItemData(1), 22u);
        EXPECT_TRUE(list.DeleteAllItems());
        EXPECT_EQ(list.GetSelectionMark(), -1);
        EXPECT_EQ(list.GetItemCount(), 0);
    });
}

TEST(ProgressCtrl, RangeStepWrapAndColour)
{
    RunWith([](ControlsDialog& d, CWnd&) {
        CProgressCtrl& bar = d.bar;
        int lower = -1;
        int upper = -1;
        bar.GetRange(lower, upper);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, 100);
        // SetPos returns the position before the call, not the one it sets.
        EXPECT_EQ(bar.SetPos(150), 0);
        EXPECT_EQ(bar.GetPos(), 100); // clamped to the range
        bar.SetRange32(0, 1000);
        // The previous step is returned, which shows the default of 10.
        EXPECT_EQ(bar.SetStep(1), 10);
        bar.SetPos(998);
        // StepIt also returns the old position: 998 goes to 999, then 999 to 1000. The upper limit
        // itself is a valid position, so only the third step, to 1001, wraps to 0.
        EXPECT_EQ(bar.StepIt(), 998);
        EXPECT_EQ(bar.StepIt(), 999);
        EXPECT_EQ(bar.GetPos(), 1000);
        bar.StepIt();
        EXPECT_EQ(bar.GetPos(), 0); // past the end it starts again
        EXPECT_EQ(bar.SetBarColor(RGB(255, 129, 0)), CLR_DEFAULT);
        EXPECT_EQ(bar.GetBarColor(), RGB(255, 129, 0));
        // The three channels differ, so a swapped byte order would show, and 129 would come out
        // negative if it were read as a signed byte.
        EXPECT_EQ(GetGValue(bar.GetBarColor()), 129);
    });
}

TEST(ComboBox, EntriesSelectionAndData)
{
    RunWith([](ControlsDialog& d, CWnd&) {
        CComboBox& unit = d.unit;
        EXPECT_EQ(unit.InsertString(0, "MB"), 0);
        EXPECT_EQ(unit.InsertString(1, "GB"), 1);
        // Adding entries selects none of them.
        EXPECT_EQ(unit.GetCurSel(), CB_ERR);
        EXPECT_EQ(unit.SetCurSel(1), 1);
        EXPECT_EQ(unit.GetLBText(unit.GetCurSel()), "GB");
        EXPECT_EQ(unit.SetCurSel(5), CB_ERR);
        // The exact search compares the whole text but ignores case, while SelectString below
        // accepts a prefix, so "G" finds "GB".
        EXPECT_EQ(unit.FindStringExact(-1, "mb"), 0);
        EXPECT_EQ(unit.SelectString(-1, "G"), 1);
        // Zero means success here, not the earlier data.
        EXPECT_EQ(unit.SetItemData(0, 20), 0);
        EXPECT_EQ(unit.GetItemData(0), 20u);
        unit.ResetContent();
        EXPECT_EQ(unit.GetCount(), 0);
    });
}

TEST(TabCtrl, HeadersAndSelection)
{
    RunWith([](ControlsDialog& d, CWnd&) {
        CTabCtrl& tab = d.tab;
        EXPECT_EQ(tab.GetCurSel(), -1);
        EXPECT_EQ(tab.InsertItem(0, "Images"), 0);
        EXPECT_EQ(tab.InsertItem(1, "Favorites"), 1);
        // The first header inserted becomes the selected one without a SetCurSel, and adding a
        // second leaves it so.
        EXPECT_EQ(tab.GetCurSel(), 0);
        EXPECT_EQ(tab.GetItemText(1), "Favorites");
        CRect first;
        CRect second;
        CRect client;
        // ASSERT, because the comparisons below mean nothing without both rectangles.
        ASSERT_TRUE(tab.GetItemRect(0, &first));
        ASSERT_TRUE(tab.GetItemRect(1, &second));
        tab.GetClientRect(&client);
        // The right edge is exclusive, so equal values mean that the headers touch without a gap
        // or overlap.
        EXPECT_EQ(second.left, first.right);
        EXPECT_EQ(second.bottom, first.bottom);
        EXPECT_GT(first.Height(), 0);
        // The headers must end above the control's bottom edge, leaving room for a page below
        // them.
        EXPECT_LT(first.bottom, client.bottom);
        // Returns the tab that was selected before, 0.
        EXPECT_EQ(tab.SetCurSel(1), 0);
        EXPECT_FALSE(tab.GetItemRect(2, &first));
    });
}

TEST(SystemMenu, ItemsAddedByTheDialogReachOnSysCommandAndCloseEndsIt)
{
    // RunWith is not used here, because its own cancel would hide whether SC_CLOSE ends the
    // dialog, and it drops DoModal's result.
    ControlsDialog dialog;
    WhenModal([&](CWnd& dlg) {
        CMenu* menu = dlg.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        // The framework puts its own items in first, so positions are counted from here: the
        // separator lands at standard and the About item at standard + 1.
        const int standard = menu->GetMenuItemCount();
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, 16, "&About Quillon Manager...");
        EXPECT_EQ(menu->GetMenuItemCount(), standard + 2);
        EXPECT_EQ(menu->GetMenuItemID(standard + 1), 16u);
        dlg.SendSysCommand(16);
        dlg.SendSysCommand(SC_CLOSE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The override records an id before deciding whether to pass it on, so both commands appear,
    // in the order sent.
    EXPECT_EQ(dialog.sysCommands, (std::vector<UINT>{16, SC_CLOSE}));
}

// A one-line text wider than its template place keeps its line and grows to the right; a text
// laid out on several lines keeps its place.
TEST(StaticText, OneLineTextThatDoesNotFitGrowsInsteadOfWrapping)
{
    static const ControlTemplate controls[] = {
        {ControlKind::Static, 1001, 7, 7, 20, 8, "Confirm password"},
        {ControlKind::Static, 1002, 7, 20, 60, 40, "Warning: if you lose any of this files, you lose the disk"},
    };
    static const DialogTemplate statics{141, "Statics", 120, 70, WS_POPUP | WS_CAPTION, controls};
    CDialogEx dialog(statics);
    WhenModal([](CWnd& dlg) {
        // CRect takes corners while the template gives a size: 7 + 20 = 27 and 7 + 8 = 15.
        // MapDialogRect then turns these units into pixels in place.
        CRect place(7, 7, 27, 15);
        dynamic_cast<CDialogEx&>(dlg).MapDialogRect(&place);
        CRect oneLine, severalLines;
        dlg.GetDlgItem(1001)->GetClientRect(&oneLine);
        EXPECT_EQ(oneLine.Height(), place.Height());
        // Measured with the control's own font, so the check holds whatever font the display has.
        EXPECT_GE(oneLine.Width(), dlg.GetDlgItem(1001)->m_hWnd->GetTextExtent("Confirm password").x);
        CRect wide(7, 20, 67, 60);
        // The second text's place, again as corners: 7 + 60 = 67 and 20 + 40 = 60. Its width must
        // stay exactly this, however long the text is.
        dynamic_cast<CDialogEx&>(dlg).MapDialogRect(&wide);
        dlg.GetDlgItem(1002)->GetClientRect(&severalLines);
        EXPECT_EQ(severalLines.Width(), wide.Width());
        // The template has no buttons, so Escape is what ends the modal loop, with IDCANCEL.
        PressEscape(dlg);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

} // namespace
