// The main window on a small or scaled screen: the real program at GDK_SCALE=2 on the test's
// 1280x1024 display fits the screen, the window lays its content out to its size, and a long
// path in a list keeps its file name in sight with the whole path as the cell's tooltip.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <wx/listctrl.h>
#include <wx/window.h>

#include "DriverFixture.h"
#include "MountTestSupport.h"
#include "XInput.h"
#include "manager/ui/MainTab.h"
#include "manager/ui/Resource.h"
#include "manager/ui/TollgateApp.h"
#include "manager/ui/TollgateDlg.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/testing/UiTesting.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The logical size of a 1280x1024 screen at scale 2.
constexpr int SCALED_WIDTH = 640;
constexpr int SCALED_HEIGHT = 512;

wxRect ScreenRect(wxWindow* window) { return wxRect(window->GetScreenPosition(), window->GetSize()); }

TEST(ScreenFit, TheProgramAtScaleTwoFitsTheScreen)
{
    WindowTest::XInput input;
    if (!input.UnavailableReason().empty())
        GTEST_SKIP() << input.UnavailableReason();
    WindowTest::DriverFixture driver; // a private root and configuration, no driver
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string(*entry).rfind("GDK_SCALE=", 0) != 0)
            environment.emplace_back(*entry);
    }
    environment.emplace_back("GDK_SCALE=2");
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(TOLLGATE_PROGRAM), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, TOLLGATE_PROGRAM, nullptr, nullptr, argv, envp.data()), 0);
    const unsigned long window = input.WaitForWindow(pid, "Quillon");
    const std::string size = window != 0 ? input.Size(window) : std::string();
    const bool onScreen = window != 0 && input.OnScreen(window);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_NE(window, 0u) << "the window never showed";
    EXPECT_TRUE(onScreen) << "the window is " << size << " on a 1280x1024 screen";
}

class ScreenFitWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!MountTest::FirstDriverCase())
            GTEST_SKIP()
                << "the process-wide services serve one case per process: run one case per process (ctest does)";
    }

    WindowTest::DriverFixture driver;
    ScriptedResponder answers;
};

// Made as small as a 1280x1024 screen at scale 2, the window keeps all its buttons in sight, beside
// the list, on both pages.
TEST_F(ScreenFitWindows, TheWindowLaysItsContentOutToItsSize)
{
    CTollgateApp app;
    WhenModal([&](CWnd& window) {
        MainTab& tabs = dynamic_cast<CTollgateDlg&>(window).Tabs();
        window.m_hWnd->SetSize(SCALED_WIDTH, SCALED_HEIGHT);
        const wxRect screen = ScreenRect(window.m_hWnd);
        struct Page {
            CWnd& page;
            int list;
            std::vector<int> buttons;
        } const pages[] = {
            {tabs.Images(), IDC_IMAGES_LIST, {IDC_MOUNT_IMAGE, IDC_CREATE_IMAGE, IDC_DISMOUNT_IMAGE, IDC_DISMOUNT_ALL}},
            {tabs.Favorites(), IDC_FAVORITES_LIST, {IDC_MOUNT_FAVORITE, IDC_REMOVE_FAVORITE}},
        };
        for (const Page& page : pages) {
            ASSERT_TRUE(ClickTab(tabs, &page == &pages[0] ? 0 : 1));
            for (const int id : page.buttons) {
                SCOPED_TRACE("button " + std::to_string(id));
                EXPECT_TRUE(ProcessEventsUntil([&] {
                    const wxRect button = ScreenRect(FindControl(page.page, id));
                    return screen.Contains(button) &&
                           ScreenRect(FindControl(page.page, page.list)).GetRight() < button.GetLeft();
                })) << "the button lies at "
                    << ScreenRect(FindControl(page.page, id)).GetLeft() << " in a window of " << screen.GetWidth()
                    << " pixels";
            }
        }
        PressEscape(window);
    });
    EXPECT_EQ(app.InitInstance(), FALSE);
    EXPECT_EQ(ClearModalActions(), 0u) << "the main window never ran";
}

// A favourite's long path is shown cut in the middle, its file name whole; the program still reads
// the whole path from the row, and the pointer over the cell shows it whole.
TEST_F(ScreenFitWindows, ALongPathIsCutInTheMiddleWithTheWholePathAsTooltip)
{
    const std::string path = "/home/somebody/Documents/projects/with/a/rather/deep/folder/tree/for/the/archive/of/"
                             "the/year/2026/and/all/its/quarters/vault-of-records.img";
    fs::create_directories(driver.ConfigFolder());
    std::ofstream(driver.ConfigFolder() / "Favorites.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Favorites>\r\n\t<Favorite>\r\n\t\t<ImagePath>" << path
        << "</ImagePath>\r\n\t\t<DriveLetter>S</DriveLetter>\r\n\t\t<ReadOnly>false</ReadOnly>\r\n"
           "\t\t<Removable>false</Removable>\r\n\t\t<MountManager>false</MountManager>\r\n"
           "\t\t<PreserveTimestamp>false</PreserveTimestamp>\r\n\t</Favorite>\r\n</Favorites>\r\n";

    CTollgateApp app;
    WhenModal([&](CWnd& window) {
        MainTab& tabs = dynamic_cast<CTollgateDlg&>(window).Tabs();
        ASSERT_TRUE(ClickTab(tabs, 1));
        auto* list = dynamic_cast<wxListCtrl*>(FindControl(tabs.Favorites(), IDC_FAVORITES_LIST));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 1);
        const std::string shown = list->GetItemText(0, 1).utf8_string();
        EXPECT_TRUE(shown.ends_with("/vault-of-records.img")) << shown;
        EXPECT_TRUE(shown.starts_with("/home/")) << shown;
        EXPECT_LT(shown.size(), path.size()) << shown;
        EXPECT_LE(list->GetTextExtent(wxString::FromUTF8(shown)).x, list->GetColumnWidth(1));
        EXPECT_EQ(dynamic_cast<CListCtrl*>(CWnd::FromHandle(list))->GetItemText(0, 1), path);

        // The pointer over the cell (the toolkit's motion event in the list's row area).
        wxWindow* rows = list->GetChildren().front();
        wxMouseEvent motion(wxEVT_MOTION);
        motion.SetPosition(wxPoint(list->GetColumnWidth(0) + 40, 6));
        motion.SetEventObject(rows);
        rows->ProcessWindowEvent(motion);
        EXPECT_EQ(rows->GetToolTipText().utf8_string(), path);
        // Over the letter, which is not cut, there is none.
        motion.SetPosition(wxPoint(10, 6));
        rows->ProcessWindowEvent(motion);
        EXPECT_EQ(rows->GetToolTipText().utf8_string(), "");
        PressEscape(window);
    });
    EXPECT_EQ(app.InitInstance(), FALSE);
    EXPECT_EQ(ClearModalActions(), 0u) << "the main window never ran";
}

} // namespace
