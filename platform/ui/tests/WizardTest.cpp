// The wizard sheet: pages created when first shown, Back/Next/Finish/Cancel as the pages allow,
// a page's veto keeping it, the buttons a page asks for.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/window.h>
#include "platform/ui/WindowFramework.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

const ControlTemplate kPage1Controls[] = {
    {ControlKind::Edit, 1006, 14, 18, 178, 12, nullptr, ES_AUTOHSCROLL},
};
const ControlTemplate kPage2Controls[] = {
    {ControlKind::CheckBox, 1010, 14, 32, 78, 10, "Mount as &read-only"},
};
const ControlTemplate kPage3Controls[] = {
    {ControlKind::Static, IDC_STATIC, 7, 7, 60, 8, "Last"},
};
// The page class picks its data exchange by these template ids, and a jump names its target page
// by one.
const DialogTemplate kPage1{104, "Step 1", 258, 146, WS_CHILD | WS_CAPTION, kPage1Controls};
const DialogTemplate kPage2{106, "Step 2", 169, 114, WS_CHILD | WS_CAPTION, kPage2Controls};
// With no caption here, the sheet keeps its own title while this page is shown.
const DialogTemplate kPage3{107, "", 100, 50, WS_CHILD, kPage3Controls};

// Shared by the tests in this file and filled by the pages' hooks. A test that checks the log
// clears it first, because the cancel test leaves its entries behind.
std::vector<std::string> calls;

// A scripted page: each hook logs its name to calls, and the public fields decide what the hook
// answers, so a test can change the answers between clicks.
class Page : public CPropertyPage {
public:
    Page(const DialogTemplate& t, std::string name, DWORD buttons)
        : CPropertyPage(t), name_(std::move(name)), buttons_(buttons)
    {
    }
    std::string text;
    bool readOnly = false;
    bool vetoNext = false;
    bool vetoFinish = false;
    // 0 goes on to the next page; a template id goes to that page instead, as 107 does from page 1
    // to index 2.
    LRESULT jumpTo = 0;
    // Counts window creations, so a page that is shown again without being rebuilt stays at 1.
    int initialised = 0;

protected:
    BOOL OnInitDialog() override
    {
        ++initialised;
        calls.push_back(name_ + " init");
        return CPropertyPage::OnInitDialog();
    }
    // One class serves differing templates, so only the control that the page's own template has
    // is exchanged; page 107 exchanges nothing.
    void DoDataExchange(CDataExchange* dx) override
    {
        if (GetTemplate().id == 104)
            DDX_Text(dx, 1006, text);
        if (GetTemplate().id == 106)
            DDX_Check(dx, 1010, readOnly);
    }
    BOOL OnSetActive() override
    {
        calls.push_back(name_ + " active");
        // The buttons belong to the sheet, so they are set on each activation; coming back to a
        // page restores its own set.
        GetParentSheet()->SetWizardButtons(buttons_);
        return CPropertyPage::OnSetActive();
    }
    LRESULT OnWizardNext() override
    {
        calls.push_back(name_ + " next");
        // -1 keeps the page, and a veto wins over a jump target.
        return vetoNext ? -1 : jumpTo;
    }
    LRESULT OnWizardBack() override
    {
        calls.push_back(name_ + " back");
        return 0;
    }
    BOOL OnWizardFinish() override
    {
        calls.push_back(name_ + " finish");
        return vetoFinish ? FALSE : TRUE;
    }

private:
    std::string name_;
    DWORD buttons_;
};

// False both for a hidden button and for one the sheet does not have.
bool Shown(CWnd& sheet, int id)
{
    wxWindow* button = sheet.m_hWnd->FindWindow(id);
    return button && button->IsShown();
}

// Visibility is tested as well, since a hidden button may still be enabled.
bool Enabled(CWnd& sheet, int id)
{
    wxWindow* button = sheet.m_hWnd->FindWindow(id);
    return button && button->IsShown() && button->IsEnabled();
}

// The pages are declared before the sheet, so they are destroyed after it: the sheet is given
// their addresses and must not outlive them.
struct Wizard {
    Page page1{kPage1, "p1", PSWIZB_NEXT};
    Page page2{kPage2, "p2", PSWIZB_BACK | PSWIZB_FINISH};
    CPropertySheet sheet{"Mount image"};
    Wizard()
    {
        sheet.SetWizardMode();
        sheet.AddPage(&page1);
        sheet.AddPage(&page2);
    }
};

TEST(Wizard, NextBackAndFinishWithAVetoedNext)
{
    calls.clear();
    Wizard w;
    w.page1.text = "/a.img";
    // The steps run while DoModal below is active, so they have to be registered before it is
    // called.
    WhenModal([&](CWnd& sheet) {
        EXPECT_EQ(sheet.GetWindowText(), "Step 1");
        EXPECT_EQ(w.page2.m_hWnd, nullptr); // not shown yet
        EXPECT_TRUE(Enabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(Enabled(sheet, ID_WIZBACK));
        EXPECT_FALSE(Shown(sheet, ID_WIZFINISH));
        EXPECT_TRUE(TypeText(sheet, 1006, "/b.img"));
        // A vetoed Next still reaches the page's hook, which is why the expected log has "p1 next"
        // twice before "p2 init".
        w.page1.vetoNext = true;
        EXPECT_TRUE(Click(sheet, ID_WIZNEXT));
        EXPECT_EQ(w.sheet.GetActiveIndex(), 0);
        w.page1.vetoNext = false;
        EXPECT_TRUE(Click(sheet, ID_WIZNEXT));
        EXPECT_EQ(w.sheet.GetActiveIndex(), 1);
        EXPECT_EQ(w.page1.text, "/b.img"); // kill-active read the page
        EXPECT_EQ(sheet.GetWindowText(), "Step 2");
        EXPECT_FALSE(w.page1.IsWindowVisible());
        EXPECT_TRUE(w.page2.IsWindowVisible());
        EXPECT_TRUE(Enabled(sheet, ID_WIZBACK));
        EXPECT_TRUE(Enabled(sheet, ID_WIZFINISH));
        EXPECT_FALSE(Shown(sheet, ID_WIZNEXT));
        // The page's controls are found through the sheet, and pages may share ids.
        EXPECT_TRUE(Click(sheet, 1010));
        EXPECT_TRUE(Click(sheet, ID_WIZBACK));
        EXPECT_EQ(w.sheet.GetActiveIndex(), 0);
        // Leaving by Back reads the page too, so the tick made above has arrived in the member.
        EXPECT_TRUE(w.page2.readOnly);
        EXPECT_TRUE(Click(sheet, ID_WIZNEXT));
        w.page2.vetoFinish = true;
        EXPECT_TRUE(Click(sheet, ID_WIZFINISH));
        EXPECT_TRUE(sheet.m_hWnd->IsShown());
        w.page2.vetoFinish = false;
        EXPECT_TRUE(Click(sheet, ID_WIZFINISH));
    });
    EXPECT_EQ(w.sheet.DoModal(), ID_WIZFINISH);
    // The second visit to page 2 logs "p2 active" without another "p2 init"; of the two finishes
    // at the end, the first is the vetoed one.
    const std::vector<std::string> expected = {
        "p1 init", "p1 active", "p1 next", "p1 next",   "p2 init",   "p2 active",
        "p2 back", "p1 active", "p1 next", "p2 active", "p2 finish", "p2 finish",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(w.page1.initialised, 1);
    EXPECT_EQ(w.page2.initialised, 1);
    // The page object outlives its window, and its handle is cleared once the sheet has ended.
    EXPECT_EQ(w.page1.m_hWnd, nullptr);
}

TEST(Wizard, CancelEscapeAndTheCloseBoxEndWithIdCancel)
{
    // 0 clicks Cancel, 1 presses Escape, 2 closes the window; each way gets a fresh wizard, and
    // the trace names the one that failed.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        Wizard w;
        WhenModal([way](CWnd& sheet) {
            if (way == 0) {
                EXPECT_TRUE(Click(sheet, IDCANCEL));
            } else if (way == 1) {
                PressEscape(sheet);
            } else {
                sheet.m_hWnd->Close();
            }
        });
        EXPECT_EQ(w.sheet.DoModal(), IDCANCEL);
    }
}

TEST(Wizard, NextToATemplateIdSkipsPagesAndFinishNeedsTheFlag)
{
    calls.clear();
    Page page1{kPage1, "p1", PSWIZB_NEXT};
    Page page2{kPage2, "p2", PSWIZB_BACK | PSWIZB_NEXT};
    Page page3{kPage3, "p3", PSWIZB_BACK | PSWIZB_DISABLEDFINISH};
    CPropertySheet sheet("Create image");
    sheet.AddPage(&page1);
    sheet.AddPage(&page2);
    sheet.AddPage(&page3);
    page1.jumpTo = 107;
    WhenModal([&](CWnd& dlg) {
        EXPECT_TRUE(Click(dlg, ID_WIZNEXT));
        EXPECT_EQ(sheet.GetActiveIndex(), 2);
        EXPECT_EQ(dlg.GetWindowText(), "Create image"); // the page has no caption of its own
        EXPECT_TRUE(Shown(dlg, ID_WIZFINISH));
        EXPECT_FALSE(Click(dlg, ID_WIZFINISH)); // shown but disabled
        EXPECT_FALSE(sheet.PressButton(PSBTN_FINISH));
        // Back goes by page order, not by the path taken: from index 2 it lands on 1, although the
        // jump came from 0.
        EXPECT_TRUE(sheet.PressButton(PSBTN_BACK));
        EXPECT_EQ(sheet.GetActiveIndex(), 1);
        EXPECT_TRUE(sheet.PressButton(PSBTN_CANCEL));
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(page2.initialised, 1);
    EXPECT_EQ(calls.front(), "p1 init");
}

} // namespace
