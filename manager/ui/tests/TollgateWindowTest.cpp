// The windowed manager driven as a user drives it, by control id, with the responder answering
// the message boxes, against the real driver under a private root and configuration folder.
// The process-wide services live once per process, so each case runs the application once: as
// ctest runs them, one process per case.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ControlProtocol.h"
#include "DriverFixture.h"
#include "crypto/SecureHeap.h"
#include "manager/core/FavoritesManager.h"
#include "manager/core/ImageMount.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/RandomGenerator.h"
#include "manager/core/VolumeLocation.h"
#include "manager/ui/CreateResource.h"
#include "manager/ui/DriverUnavailable.h"
#include "manager/ui/MountResource.h"
#include "manager/ui/Resource.h"
#include "manager/ui/TollgateApp.h"
#include "manager/ui/TollgateDlg.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/testing/UiTesting.h"
#include "testing/ServiceTestSupport.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

CListCtrl& List(CWnd& page, int id)
{
    auto* list = dynamic_cast<CListCtrl*>(CWnd::FromHandle(FindControl(page, id)));
    if (list == nullptr)
        throw std::logic_error("no list " + std::to_string(id));
    return *list;
}

Rows RowsOf(CWnd& page, int id)
{
    CListCtrl& list = List(page, id);
    Rows rows;
    for (int row = 0; row < list.GetItemCount(); ++row) {
        std::vector<std::string> texts;
        for (int column = 0; column < list.GetColumnCount(); ++column)
            texts.push_back(list.GetItemText(row, column));
        rows.push_back(texts);
    }
    return rows;
}

bool Enabled(CWnd& page, int id)
{
    CWnd* control = CWnd::FromHandle(FindControl(page, id));
    return control != nullptr && control->IsWindowEnabled();
}

std::string Prefixed(const fs::path& path) { return "\\??\\" + path.string(); }

std::string FavoritesFile(const std::vector<std::pair<std::string, char>>& favorites)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Favorites>\r\n";
    for (const auto& [path, letter] : favorites)
        text += "\t<Favorite>\r\n\t\t<ImagePath>" + path + "</ImagePath>\r\n\t\t<DriveLetter>" +
                std::string(1, letter) +
                "</DriveLetter>\r\n\t\t<ReadOnly>false</ReadOnly>\r\n\t\t<Removable>false</Removable>\r\n"
                "\t\t<MountManager>false</MountManager>\r\n\t\t<PreserveTimestamp>false</PreserveTimestamp>\r\n"
                "\t</Favorite>\r\n";
    return text + "</Favorites>\r\n";
}

const std::string NO_DRIVER = "The driver is not available";
// The disk on the letter, through a driver handle of the caller's.
std::int32_t DiskOn(QXDriverControl& control, char letter)
{
    for (const MountedImage& image : ListMountedImages(control))
        if (image.driveLetter == static_cast<char16_t>(letter))
            return image.diskId;
    return -1;
}

// Waits for the file to appear (a program of its own writes it), for at most a minute.
std::string WaitForFile(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr uid_t NOBODY = WindowTest::NOBODY;

// What the window says without a driver, as the user nobody (not root, not in the group) would
// see it: the window's opening sequence, then why. The window shows this very text once
// (WithoutDriverToldOnceAndTheWindowStillWorks).
std::string UnavailableTextAsNobody()
{
    return WindowTest::AsNobody(
        [] { return OpenDriverControl() ? std::string("the driver was opened") : DriverUnavailableText(); });
}

const std::string FORCE_QUESTION = "This disk may be used by another applications. Do you want to force dismount it?";

using WindowTest::ThisProcess;

class TollgateWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int runs = 0;
        if (runs++ != 0)
            GTEST_SKIP() << "the application runs once per process: run one case per process (ctest does)";
    }

    void NeedDriver()
    {
        if (const std::string reason = WindowTest::DriverFixture::UnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_TRUE(driver.StartDriver());
    }

    void WriteFavorites(const std::string& text)
    {
        fs::create_directories(driver.ConfigFolder());
        std::ofstream(driver.ConfigFolder() / "Favorites.xml", std::ios::binary) << text;
    }

    // Runs the application; drive runs inside the main window's modal loop and closes it.
    void Run(const std::function<void(CTollgateDlg&)>& drive)
    {
        WhenModal([&](CWnd& dialog) { drive(dynamic_cast<CTollgateDlg&>(dialog)); });
        EXPECT_EQ(app.InitInstance(), FALSE);
        EXPECT_EQ(ClearModalActions(), 0u) << "the main window never ran";
    }

    std::size_t CountAsked(const std::string& textStart) const
    {
        std::size_t count = 0;
        for (const MessageBoxRequest& box : answers.Asked())
            count += box.text.starts_with(textStart) ? 1 : 0;
        return count;
    }

    WindowTest::DriverFixture driver;
    ScriptedResponder answers;
    CTollgateApp app;
};

TEST_F(TollgateWindows, StartsInOrderListsTheDisksAndLeavesThemMountedAtTheEnd)
{
    NeedDriver();
    const fs::path gigabyte = driver.Mount("one gigabyte.img", 1ull << 30, 'G');
    const fs::path almost = driver.Mount("almost.img", (1ull << 30) - 512, 'M');
    const fs::path empty = driver.Mount("empty.img", 1024, 'K');
    {
        // M: closes itself after two hours unused.
        QXDriverControl control;
        control.SetAutoDismount(static_cast<std::uint32_t>(DiskOn(control, 'M')), 7200);
    }

    Run([&](CTollgateDlg& dialog) {
        EXPECT_EQ(app.Steps(), (std::vector<std::string>{"random generator", "favourites store", "secure heap",
                                                         "scheduler", "main window"}));
        // Each service exists once, made before the window.
        EXPECT_EQ(app.Random(), GetRandomGenerator());
        EXPECT_EQ(app.Favorites(), &GetFavoritesManager());
        EXPECT_EQ(app.Heap(), &Tessel::GetSecureHeap());
        EXPECT_TRUE(fs::exists(driver.ConfigFolder() / "random.seed"));

        MainTab& tabs = dialog.Tabs();
        EXPECT_EQ(tabs.GetItemCount(), 2);
        EXPECT_EQ(tabs.GetItemText(0), "Images");
        EXPECT_EQ(tabs.GetItemText(1), "Favorites");
        EXPECT_EQ(tabs.GetCurSel(), 0);
        EXPECT_TRUE(tabs.Images().IsWindowVisible() && tabs.Images().IsWindowEnabled());
        EXPECT_FALSE(tabs.Favorites().IsWindowVisible() || tabs.Favorites().IsWindowEnabled());

        CListCtrl& list = List(tabs.Images(), IDC_IMAGES_LIST);
        ASSERT_EQ(list.GetColumnCount(), 6);
        const std::pair<const char*, int> columns[] = {{"Letter", 50},  {"Size", 80},  {"Path", 250},
                                                       {"Folder", 200}, {"Owner", 70}, {"Auto dismount", 120}};
        for (int column = 0; column < 6; ++column) {
            EXPECT_EQ(list.GetColumnText(column), columns[column].first);
            EXPECT_EQ(list.GetColumnWidth(column), columns[column].second);
        }
        EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
        Rows rows = RowsOf(tabs.Images(), IDC_IMAGES_LIST);
        ASSERT_EQ(rows.size(), 3u);
        // The time left counts down: "2h, 2h left", then "2h, 1h59m59s left".
        const std::string idle = rows[1].at(5);
        EXPECT_TRUE(idle.starts_with("2h, ") && idle.ends_with(" left")) << idle;
        rows[1].at(5).clear();
        EXPECT_EQ(rows, (Rows{{"G", "1GB", Prefixed(gigabyte), "", "root", ""},
                              {"M", "1023MB", Prefixed(almost), "", "root", ""},
                              {"K", "1KB", Prefixed(empty), "", "root", ""}}));
        for (const int id : {IDC_MOUNT_IMAGE, IDC_CREATE_IMAGE, IDC_DISMOUNT_IMAGE, IDC_DISMOUNT_ALL})
            EXPECT_TRUE(Enabled(tabs.Images(), id)) << id;
        PressEscape(dialog);
    });

    EXPECT_TRUE(answers.Asked().empty());
    EXPECT_EQ(app.Steps().back(), "scheduler shut down");
    // Closing the window asks nothing and dismounts nothing.
    const auto control = GetDriverControl();
    ASSERT_TRUE(control);
    EXPECT_EQ(ListMountedImages(*control).size(), 3u);
}

TEST_F(TollgateWindows, SwitchingTabsReadsTheImagesAgainButNeverTheFavorites)
{
    NeedDriver();
    WriteFavorites(FavoritesFile({{"/images/first.img", 'F'}, {"/images/second.img", 'S'}}));

    Run([&](CTollgateDlg& dialog) {
        MainTab& tabs = dialog.Tabs();
        EXPECT_TRUE(RowsOf(tabs.Images(), IDC_IMAGES_LIST).empty());
        // A disk that arrives while the page shows appears once its tab is selected again.
        driver.MountWith(*GetDriverControl(), "later.img", 1 << 20, 'L');
        EXPECT_TRUE(RowsOf(tabs.Images(), IDC_IMAGES_LIST).empty());

        ASSERT_TRUE(ClickTab(tabs, 1));
        EXPECT_FALSE(tabs.Images().IsWindowVisible() || tabs.Images().IsWindowEnabled());
        EXPECT_TRUE(tabs.Favorites().IsWindowVisible() && tabs.Favorites().IsWindowEnabled());
        const Rows favorites{{"F", "/images/first.img"}, {"S", "/images/second.img"}};
        EXPECT_EQ(RowsOf(tabs.Favorites(), IDC_FAVORITES_LIST), favorites);

        // A change of the store that is not announced stays unseen across tab switches.
        GetFavoritesManager().Favorites.push_back({"/images/third.img", u'T'});
        ASSERT_TRUE(ClickTab(tabs, 0));
        EXPECT_EQ(RowsOf(tabs.Images(), IDC_IMAGES_LIST).size(), 1u);
        ASSERT_TRUE(ClickTab(tabs, 1));
        EXPECT_EQ(RowsOf(tabs.Favorites(), IDC_FAVORITES_LIST), favorites);
        GetFavoritesManager().Favorites.pop_back();

        // Removing: nothing selected does nothing; No keeps the favourite; Yes removes it.
        EXPECT_TRUE(Click(tabs.Favorites(), IDC_REMOVE_FAVORITE));
        EXPECT_TRUE(answers.Asked().empty());
        ASSERT_TRUE(ClickListRow(tabs.Favorites(), IDC_FAVORITES_LIST, 0));
        answers.Answer(IDNO);
        EXPECT_TRUE(Click(tabs.Favorites(), IDC_REMOVE_FAVORITE));
        EXPECT_EQ(RowsOf(tabs.Favorites(), IDC_FAVORITES_LIST), favorites);
        ASSERT_TRUE(ClickListRow(tabs.Favorites(), IDC_FAVORITES_LIST, 0));
        answers.Answer(IDYES);
        EXPECT_TRUE(Click(tabs.Favorites(), IDC_REMOVE_FAVORITE));
        EXPECT_EQ(RowsOf(tabs.Favorites(), IDC_FAVORITES_LIST), (Rows{{"S", "/images/second.img"}}));
        EXPECT_EQ(GetFavoritesManager().Favorites.size(), 1u);
        PressEscape(dialog);
    });

    ASSERT_EQ(CountAsked("Do you want to remove selected favorite image?"), 2u);
    EXPECT_EQ(answers.Asked().at(0).type, MB_YESNO | MB_ICONQUESTION);
}

// The window holds its connection to the driver while the text-mode manager and a third client
// use it at the same time: each sees and changes what the others mounted.
TEST_F(TollgateWindows, TheWindowAndTheTextManagerUseTheDriverAtOnce)
{
    NeedDriver();
#ifndef TOLLGATE_CLI_PROGRAM
    GTEST_SKIP() << "tollgate-cli is not built";
#else
    Run([&](CTollgateDlg& dialog) {
        MainTab& tabs = dialog.Tabs();
        // Mounted through the window's own connection, which stays open.
        driver.MountWith(*GetDriverControl(), "window.img", 1 << 20, 'W');
        const ServiceTest::ProcessResult listed = ServiceTest::RunProcess({TOLLGATE_CLI_PROGRAM, "list"});
        EXPECT_EQ(listed.exitCode, 0) << listed.err;
        EXPECT_NE(listed.out.find("window.img"), std::string::npos) << listed.out;

        // Mounted through a connection of its own while the window's is open, then the window's
        // disk dismounted by the text-mode manager: the window shows both changes.
        driver.Mount("other.img", 1 << 20, 'O');
        const ServiceTest::ProcessResult dismounted = ServiceTest::RunProcess({TOLLGATE_CLI_PROGRAM, "dismount", "W"});
        EXPECT_EQ(dismounted.exitCode, 0) << dismounted.err;
        ASSERT_TRUE(ClickTab(tabs, 1));
        ASSERT_TRUE(ClickTab(tabs, 0));
        const Rows rows = RowsOf(tabs.Images(), IDC_IMAGES_LIST);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at(0), "O");

        // The window's connection still serves it.
        EXPECT_EQ(ListMountedImages(*GetDriverControl()).size(), 1u);
        PressEscape(dialog);
    });
    EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front().text;
#endif
}

TEST_F(TollgateWindows, DismountAsksToForceABusyDiskAndDismountAllSkipsIt)
{
    NeedDriver();
    driver.Mount("d.img", 1 << 20, 'D');
    driver.Mount("e.img", 1 << 20, 'E');
    driver.Mount("f.img", 1 << 20, 'F');
    const int busy = driver.HoldBusy('E');
    if (busy < 0)
        GTEST_SKIP() << "the drive letter leads to no loop device here, so no disk can be held busy";

    Run([&](CTollgateDlg& dialog) {
        ImagesView& page = dialog.Tabs().Images();
        const auto letters = [&] {
            std::string text;
            for (const auto& row : RowsOf(page, IDC_IMAGES_LIST))
                text += row.at(0);
            return text;
        };
        ASSERT_EQ(letters(), "DEF");

        // Nothing selected yet: nothing happens and nothing is asked.
        EXPECT_TRUE(Click(page, IDC_DISMOUNT_IMAGE));
        EXPECT_TRUE(answers.Asked().empty());
        EXPECT_EQ(letters(), "DEF");

        // The busy disk refuses; the question names who holds it; No keeps it.
        ASSERT_TRUE(ClickListRow(page, IDC_IMAGES_LIST, 1));
        answers.Answer(IDNO);
        EXPECT_TRUE(Click(page, IDC_DISMOUNT_IMAGE));
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, "E: is in use by " + ThisProcess() + ".\n\n" + FORCE_QUESTION);
        EXPECT_EQ(answers.Asked()[0].caption, "Quillon");
        EXPECT_EQ(answers.Asked()[0].type, MB_YESNO | MB_ICONQUESTION);
        EXPECT_EQ(answers.Asked()[0].owner, page.GetSafeHwnd());
        EXPECT_EQ(letters(), "DEF");

        // A free disk goes without a question.
        ASSERT_TRUE(ClickListRow(page, IDC_IMAGES_LIST, 0));
        EXPECT_TRUE(Click(page, IDC_DISMOUNT_IMAGE));
        EXPECT_EQ(letters(), "EF");

        // All: the busy disk stays, and once the others are gone one box says which and why.
        driver.MountWith(*GetDriverControl(), "g.img", 1 << 20, 'G');
        EXPECT_TRUE(ClickTab(dialog.Tabs(), 1) && ClickTab(dialog.Tabs(), 0));
        ASSERT_EQ(letters(), "GEF"); // G took the lowest free slot, D's
        EXPECT_TRUE(Click(page, IDC_DISMOUNT_ALL));
        EXPECT_EQ(letters(), "E");
        ASSERT_EQ(answers.Asked().size(), 2u);
        EXPECT_EQ(answers.Asked()[1].text, "One disk stays mounted:\n\nE: is in use by " + ThisProcess() +
                                               "; close it, or select the disk alone and force its dismount");
        EXPECT_EQ(answers.Asked()[1].caption, "Quillon");
        EXPECT_EQ(answers.Asked()[1].type, MB_OK | MB_ICONWARNING);
        PressEscape(dialog);
    });
    ::close(busy);
}

// The driver stopping under the open window is the no-driver state: the list empties, what needs
// the driver is disabled, the user is told once why and how to start it, and the window goes on.
TEST_F(TollgateWindows, TheDriverStoppedUnderTheWindowGivesTheNoDriverState)
{
    NeedDriver();
    driver.Mount("a.img", 1 << 20, 'E');

    Run([&](CTollgateDlg& dialog) {
        MainTab& tabs = dialog.Tabs();
        ASSERT_EQ(RowsOf(tabs.Images(), IDC_IMAGES_LIST).size(), 1u);
        driver.StopDriver(); // the manager's handle now fails its requests
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(ClickTab(tabs, 1));
            EXPECT_FALSE(Enabled(tabs.Favorites(), IDC_MOUNT_FAVORITE) && round > 0);
            ASSERT_TRUE(ClickTab(tabs, 0));
        }
        EXPECT_TRUE(RowsOf(tabs.Images(), IDC_IMAGES_LIST).empty());
        for (const int id : {IDC_MOUNT_IMAGE, IDC_DISMOUNT_IMAGE, IDC_DISMOUNT_ALL})
            EXPECT_FALSE(Enabled(tabs.Images(), id)) << id;
        EXPECT_TRUE(Enabled(tabs.Images(), IDC_CREATE_IMAGE));
        ASSERT_TRUE(ClickTab(tabs, 1));
        EXPECT_FALSE(Enabled(tabs.Favorites(), IDC_MOUNT_FAVORITE));
        // The window still works: its about box opens.
        WhenModal([](CWnd& about) { EXPECT_TRUE(Click(about, IDOK)); });
        dialog.SendSysCommand(IDM_ABOUTBOX);
        EXPECT_EQ(ClearModalActions(), 0u);
        PressEscape(dialog);
    });

    ASSERT_EQ(answers.Asked().size(), 1u) << answers.Asked().back().text;
    const MessageBoxRequest& box = answers.Asked()[0];
    EXPECT_EQ(box.caption, "Quillon");
    EXPECT_EQ(box.type, MB_OK | MB_ICONWARNING);
    EXPECT_TRUE(box.text.starts_with(std::string(DRIVER_STOPPED) +
                                     "\n\nThe driver service Quillon40 is not running: start it with sudo "))
        << box.text;
    EXPECT_TRUE(box.text.ends_with("keelson /RUN Quillon40")) << box.text;
    EXPECT_FALSE(GetDriverControl());
    EXPECT_EQ(app.Steps().back(), "scheduler shut down");
}

// A finished creation says where the image is and offers to mount it: Yes opens the mount wizard
// on the new image with its password, and Next and Finish mount it.
TEST_F(TollgateWindows, ACreatedImageIsOfferedForMountingWithItsPassword)
{
    NeedDriver();
    QuillonTest::TempFolder images;
    const fs::path image = images / "new.img";
    const std::string password = "a created image's password";
    const auto text = [](CWnd& dialog, int id) { return CWnd::FromHandle(FindControl(dialog, id))->GetWindowText(); };

    Run([&](CTollgateDlg& dialog) {
        GetRandomGenerator()->SetInitialized(true);
        ImagesView& page = dialog.Tabs().Images();
        WhenModal([&](CWnd& wizard) {
            EXPECT_TRUE(TypeText(wizard, IDC_CREATE_PATH, image.string()));
            EXPECT_TRUE(TypeText(wizard, IDC_CREATE_SIZE, "1"));
            EXPECT_TRUE(Click(wizard, IDC_CREATE_QUICK_FORMAT));
            EXPECT_TRUE(Click(wizard, ID_WIZNEXT));
            EXPECT_TRUE(TypeText(wizard, IDC_CREATE_PASSWORD, password));
            EXPECT_TRUE(TypeText(wizard, IDC_CREATE_CONFIRM, password));
            WhenModal([](CWnd&) {}); // the format progress dialog closes itself
            answers.Answer(IDYES);   // mount it now
            EXPECT_TRUE(Click(wizard, ID_WIZFINISH));
            WhenModal([&](CWnd& mount) {
                EXPECT_EQ(text(mount, IDC_MOUNT_PATH), image.string());
                EXPECT_EQ(text(mount, IDC_MOUNT_PASSWORD), password);
                EXPECT_TRUE(Click(mount, ID_WIZNEXT));
                WhenModal([](CWnd& offer) { PressEscape(offer); }); // no file system now
                EXPECT_TRUE(Click(mount, ID_WIZFINISH));
            });
        });
        EXPECT_TRUE(Click(page, IDC_CREATE_IMAGE));
        ClearModalActions(); // the file system is offered only where a loop device serves the disk
        const Rows rows = RowsOf(page, IDC_IMAGES_LIST);
        EXPECT_EQ(rows.size(), 1u) << "the new image was not mounted";
        if (!rows.empty()) {
            EXPECT_EQ(rows[0].at(2), Prefixed(image));
        }
        PressEscape(dialog);
    });
    ASSERT_FALSE(answers.Asked().empty());
    EXPECT_EQ(answers.Asked()[0].text, "Created " + image.string() + "\n\nMount it now?");
    EXPECT_EQ(answers.Asked()[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(answers.Asked()[0].caption, "Quillon");
}

TEST_F(TollgateWindows, WithoutDriverToldOnceAndTheWindowStillWorks)
{
    Run([&](CTollgateDlg& dialog) {
        MainTab& tabs = dialog.Tabs();
        for (const int id : {IDC_MOUNT_IMAGE, IDC_DISMOUNT_IMAGE, IDC_DISMOUNT_ALL})
            EXPECT_FALSE(Enabled(tabs.Images(), id)) << id;
        EXPECT_TRUE(Enabled(tabs.Images(), IDC_CREATE_IMAGE));
        // The create wizard opens, after the random generator's dialog, also when that is cancelled.
        WhenModal([](CWnd& random) {
            EXPECT_EQ(random.GetWindowText(), "Random generator initializing...");
            EXPECT_TRUE(Click(random, IDCANCEL));
        });
        WhenModal([](CWnd& wizard) {
            EXPECT_EQ(wizard.GetWindowText(), "Create new image: step 1");
            PressEscape(wizard);
        });
        EXPECT_TRUE(Click(tabs.Images(), IDC_CREATE_IMAGE));
        EXPECT_EQ(ClearModalActions(), 0u);
        ASSERT_TRUE(ClickTab(tabs, 1));
        EXPECT_FALSE(Enabled(tabs.Favorites(), IDC_MOUNT_FAVORITE));
        EXPECT_TRUE(Enabled(tabs.Favorites(), IDC_REMOVE_FAVORITE));

        // The about entry of the system menu, and every command that shares its upper bits.
        CMenu* menu = dialog.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        ASSERT_GE(menu->GetMenuItemCount(), 2);
        EXPECT_EQ(menu->GetMenuItemID(menu->GetMenuItemCount() - 1), IDM_ABOUTBOX);
        EXPECT_EQ(menu->GetMenuString(menu->GetMenuItemCount() - 1), "&About Quillon Manager...");
        for (UINT command = 16; command <= 32; ++command) {
            bool opened = false;
            WhenModal([&](CWnd& about) {
                opened = about.GetWindowText() == "About Quillon";
                EXPECT_TRUE(Click(about, IDOK));
            });
            dialog.SendSysCommand(command);
            EXPECT_EQ(opened, command < 32) << command;
            EXPECT_EQ(ClearModalActions(), command < 32 ? 0u : 1u) << command;
        }
        PressEscape(dialog);
    });
    EXPECT_EQ(CountAsked(NO_DRIVER), 1u);
}

// The folder column shows where a disk's file system is mounted, the owner column who mounted it.
// Double-click or Enter on the row runs the folder opener with the folder (the opener is replaced
// by a script that writes its arguments down); below the rows nothing happens; an opener that
// cannot be started is told in a box.
TEST_F(TollgateWindows, TheFolderColumnShowsAMountedDiskAndItsRowOpensTheFolder)
{
    NeedDriver();
    driver.Mount("s.img", 32ull << 20, 'S');
    const std::optional<fs::path> device = LocateVolume('S').device;
    if (!device || !device->string().starts_with("/dev/loop"))
        GTEST_SKIP() << "the drive letter leads to no loop device here: the driver makes no file system";
    {
        QXDriverControl control;
        control.MakeFileSystem(static_cast<std::uint32_t>(DiskOn(control, 'S')), QX_FILESYSTEM_EXT4);
    }
    const std::optional<fs::path> folder = LocateVolume('S').mountPoint;
    ASSERT_TRUE(folder) << "the driver mounted no file system";
    EXPECT_TRUE(fs::equivalent(*folder, driver.Root() / "media/quillon/S"));

    QuillonTest::TempFolder files;
    const fs::path opener = files / "opener";
    const fs::path opened = files / "opened";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened.string() << ".part' && mv '"
                          << opened.string() << ".part' '" << opened.string() << "'\n";
    fs::permissions(opener, fs::perms(0755));
    ::setenv("QUILLON_OPEN_FOLDER_PROGRAM", opener.c_str(), 1);

    Run([&](CTollgateDlg& dialog) {
        ImagesView& page = dialog.Tabs().Images();
        const Rows rows = RowsOf(page, IDC_IMAGES_LIST);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at(3), folder->string());
        EXPECT_EQ(rows[0].at(4), "root");

        EXPECT_TRUE(DoubleClickListRow(page, IDC_IMAGES_LIST, -1));
        EXPECT_TRUE(DoubleClickListRow(page, IDC_IMAGES_LIST, 0));
        EXPECT_EQ(WaitForFile(opened), folder->string() + "\n");
        EXPECT_TRUE(answers.Asked().empty());

        const fs::path missing = files / "no-such-opener";
        ::setenv("QUILLON_OPEN_FOLDER_PROGRAM", missing.c_str(), 1);
        EXPECT_TRUE(DoubleClickListRow(page, IDC_IMAGES_LIST, 0));
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, "The folder " + folder->string() + " could not be opened: " +
                                               missing.string() + " could not be started: No such file or directory");
        EXPECT_EQ(answers.Asked()[0].type, MB_OK | MB_ICONERROR);
        PressEscape(dialog);
    });
    ::unsetenv("QUILLON_OPEN_FOLDER_PROGRAM");
    // An exception out of the window ends it with a box of its own: only the opener's is expected.
    ASSERT_EQ(answers.Asked().size(), 1u) << answers.Asked().back().text;
    EXPECT_EQ(answers.Asked()[0].caption, "Quillon");
    EXPECT_TRUE(fs::exists(opened)) << "the opener never ran";
}

// A disk without a file system, double-clicked (or Enter) on the images page, is offered one:
// ext4 and FAT are made by the driver and mounted at the disk's folder; Cancel (Escape) leaves the
// disk blank.
TEST_F(TollgateWindows, ADiskWithoutAFileSystemIsOfferedOneAndCancelLeavesItBlank)
{
    NeedDriver();
    struct Case {
        char letter;
        int answer;
        const char* type; // as blkid names it; empty: none
    } const cases[] = {{'S', IDOK, "ext4"}, {'T', IDC_MAKE_FAT, "vfat"}, {'U', IDCANCEL, ""}};
    for (const Case& c : cases)
        driver.Mount(std::string(1, c.letter) + ".img", 32ull << 20, c.letter);
    const std::optional<fs::path> device = LocateVolume('S').device;
    if (!device || !device->string().starts_with("/dev/loop"))
        GTEST_SKIP() << "the drive letter leads to no loop device here: the driver makes no file system";

    Run([&](CTollgateDlg& dialog) {
        ImagesView& page = dialog.Tabs().Images();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(1, c.letter));
            const std::string letter(1, c.letter);
            const Rows before = RowsOf(page, IDC_IMAGES_LIST);
            const auto row =
                std::find_if(before.begin(), before.end(), [&](const auto& r) { return r.at(0) == letter; });
            ASSERT_NE(row, before.end());
            EXPECT_EQ(row->at(3), "");
            std::string caption, question;
            WhenModal([&](CWnd& box) {
                caption = box.GetWindowText();
                question = CWnd::FromHandle(FindControl(box, IDC_MAKE_FILESYSTEM_QUESTION))->GetWindowText();
                if (c.answer == IDCANCEL)
                    PressEscape(box);
                else
                    EXPECT_TRUE(Click(box, c.answer));
            });
            EXPECT_TRUE(DoubleClickListRow(page, IDC_IMAGES_LIST, static_cast<int>(row - before.begin())));
            EXPECT_EQ(ClearModalActions(), 0u) << "nothing was asked";
            EXPECT_EQ(caption, "Quillon");
            EXPECT_EQ(question, "The disk in drive " + letter + ": has no file system. Make one now?");

            const VolumeLocation location = LocateVolume(c.letter);
            ASSERT_TRUE(location.device);
            EXPECT_EQ(WindowTest::BlkidType(*location.device), c.type);
            const Rows after = RowsOf(page, IDC_IMAGES_LIST);
            const auto shown =
                std::find_if(after.begin(), after.end(), [&](const auto& r) { return r.at(0) == letter; });
            ASSERT_NE(shown, after.end());
            if (*c.type == '\0') {
                EXPECT_FALSE(location.mountPoint);
                EXPECT_EQ(shown->at(3), "");
            } else {
                ASSERT_TRUE(location.mountPoint) << "the new file system was not mounted";
                EXPECT_EQ(shown->at(3), location.mountPoint->string());
                if (std::string(c.type) == "ext4") {
                    EXPECT_EQ(location.fileSystemType, "ext4");
                }
            }
        }
        PressEscape(dialog);
    });
    EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front().text;
}

// A user who is not root and not in the group is told so with the command that adds them; with
// the service stopped, a user is told how to start it and the window leaves it stopped.
TEST_F(TollgateWindows, AUserIsToldWhyThereIsNoDriverAndTheServiceIsLeftStopped)
{
    NeedDriver();
    const passwd* entry = ::getpwuid(NOBODY);
    const std::string name = entry != nullptr ? std::string(entry->pw_name) : std::to_string(NOBODY);
    if (const group* users = ::getgrnam(QX_USER_GROUP); users != nullptr && users->gr_gid == NOBODY)
        GTEST_SKIP() << "nobody's group is the group " << QX_USER_GROUP;
    EXPECT_EQ(UnavailableTextAsNobody(), std::string(DRIVER_UNAVAILABLE) +
                                             "\n\nYou may not use the Quillon driver: your user is not in the group " +
                                             QX_USER_GROUP + ". Add it with: sudo usermod -aG " + QX_USER_GROUP + " " +
                                             name);

    driver.StopDriver();
    const std::string stopped = UnavailableTextAsNobody();
    EXPECT_TRUE(stopped.starts_with(std::string(DRIVER_UNAVAILABLE) +
                                    "\n\nThe driver service Quillon40 is not running: start it with sudo "))
        << stopped;
    EXPECT_TRUE(stopped.ends_with("keelson /RUN Quillon40")) << stopped;
    EXPECT_THROW(QXDriverControl{}, winapi_exception) << "a user's window started the service";
}

TEST_F(TollgateWindows, FavoritesFileSetAsideIsToldBeforeTheWindowOpens)
{
    WriteFavorites("<Favorites><Favorite><ImagePath>no end");
    Run([&](CTollgateDlg& dialog) {
        ASSERT_FALSE(answers.Asked().empty());
        const MessageBoxRequest& box = answers.Asked().front();
        EXPECT_EQ(box.owner, nullptr);
        EXPECT_NE(box.text.find(GetFavoritesManager().SetAsidePath().filename().string()), std::string::npos)
            << box.text;
        EXPECT_TRUE(GetFavoritesManager().Favorites.empty());
        EXPECT_TRUE(dialog.IsWindowVisible());
        PressEscape(dialog);
    });
    EXPECT_FALSE(GetFavoritesManager().SetAsidePath().empty());
}

} // namespace
