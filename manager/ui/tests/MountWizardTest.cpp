// The mount wizard driven as a user drives it, by control id, with the responder answering the
// message boxes and file dialogs: from the images page against the real driver under a private
// root, with no letter free, and with the desktop's recent documents.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include <wx/app.h>

#include <X11/keysym.h>

#include "DriverFixture.h"
#include "MountTestSupport.h"
#include "XInput.h"
#include "manager/core/FavoritesManager.h"
#include "manager/core/ImageMount.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/UserMessages.h"
#include "manager/core/VolumeLocation.h"
#include "manager/ui/DialogMakeFileSystem.h"
#include "manager/ui/DialogMountFavorite.h"
#include "manager/ui/FreeDriveLetters.h"
#include "manager/ui/MountResource.h"
#include "manager/ui/MountWizard.h"
#include "manager/ui/Resource.h"
#include "manager/ui/TollgateApp.h"
#include "manager/ui/TollgateDlg.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/testing/UiTesting.h"
#include "testing/FileText.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;
using namespace MountTest;

namespace {

const std::string PASSWORD = "vault password";

// The rows of a list: the letter and the column headed "Path".
std::vector<std::pair<std::string, std::string>> Rows(CWnd& page, int id)
{
    auto* list = dynamic_cast<CListCtrl*>(CWnd::FromHandle(FindControl(page, id)));
    std::vector<std::pair<std::string, std::string>> rows;
    int path = 0;
    while (list != nullptr && path < list->GetColumnCount() && list->GetColumnText(path) != "Path")
        ++path;
    for (int row = 0; list != nullptr && row < list->GetItemCount(); ++row)
        rows.emplace_back(list->GetItemText(row, 0), list->GetItemText(row, path));
    return rows;
}

std::vector<std::string> LettersExcept(const std::string& inUse)
{
    std::vector<std::string> letters;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (inUse.find(letter) == std::string::npos)
            letters.emplace_back(1, letter);
    return letters;
}

// What reading the header of a path raises, as the wizard should show it.
std::string ReadErrorOf(const fs::path& path)
{
    try {
        ReadImageHeader(path);
    } catch (const std::exception& error) {
        return SingleLine(error.what()); // shown without the line break before " (N)"
    }
    return "(no error)";
}

class MountWizardWindows : public ::testing::Test {
protected:
    void NeedDriver()
    {
        if (!FirstDriverCase())
            GTEST_SKIP() << "the driver client is made once per process: run one driver case per process (ctest does)";
        if (const std::string reason = WindowTest::DriverFixture::UnavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_TRUE(driver.StartDriver());
    }

    // The text of the last message box, which must be an error box.
    std::string LastError() const
    {
        if (answers.Asked().empty())
            return "(nothing asked)";
        const MessageBoxRequest& box = answers.Asked().back();
        EXPECT_EQ(box.type, MB_OK | MB_ICONERROR) << box.text;
        return box.text;
    }

    // Sets the wizard's key files through the key-files dialog.
    void SetKeyFiles(CWnd& sheet, const std::vector<fs::path>& keyFiles)
    {
        WhenModal([&](CWnd& dialog) {
            EXPECT_TRUE(Click(dialog, IDC_KEY_FILES_REMOVE_ALL));
            for (const fs::path& file : keyFiles) {
                answers.ChooseFile(file.string());
                EXPECT_TRUE(Click(dialog, IDC_KEY_FILES_ADD));
            }
            EXPECT_TRUE(Click(dialog, IDOK));
        });
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_KEY_FILES));
    }

    WindowTest::DriverFixture driver;
    ScriptedResponder answers;
    QuillonTest::TempFolder files;
};

TEST_F(MountWizardWindows, FromTheImagesPageChecksStepOneMountsOnAFreeLetterAndAddsAFavoriteEachTime)
{
    NeedDriver();
    if (IsSkipped() || HasFatalFailure())
        return;
    const fs::path vault = files / "vault.img";
    MakeImage(vault, PASSWORD);
    const fs::path shortFile = files / "short.img";
    ManagerTest::WriteFile(shortFile, std::string(100, 'x'));
    const fs::path folder = files / "folder.img";
    fs::create_directory(folder);
    const fs::path goneKeyFile = files / "gone.key";
    ManagerTest::WriteFile(goneKeyFile, "key");
    driver.Mount("other.img", 1 << 20, 'C');

    CTollgateApp app;
    WhenModal([&](CWnd& window) {
        MainTab& tabs = dynamic_cast<CTollgateDlg&>(window).Tabs();
        ImagesView& page = tabs.Images();

        WhenModal([&](CWnd& sheet) {
            EXPECT_EQ(sheet.GetWindowText(), "Mount image: step 1");
            EXPECT_TRUE(Checked(sheet, IDC_MOUNT_DONT_ADD_TO_RECENT));

            // Browsing shows the model again: the typed password and the unchecked box go back.
            EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PASSWORD, "typed before browsing"));
            EXPECT_TRUE(Click(sheet, IDC_MOUNT_DONT_ADD_TO_RECENT));
            answers.ChooseFile(vault.string());
            EXPECT_TRUE(Click(sheet, IDC_MOUNT_BROWSE));
            EXPECT_EQ(Text(sheet, IDC_MOUNT_PATH), vault.string());
            EXPECT_EQ(Text(sheet, IDC_MOUNT_PASSWORD), "");
            EXPECT_TRUE(Checked(sheet, IDC_MOUNT_DONT_ADD_TO_RECENT));
            ASSERT_EQ(answers.FileDialogs().size(), 1u);
            const FileDialogRequest& browse = answers.FileDialogs()[0];
            EXPECT_TRUE(browse.open);
            EXPECT_EQ(browse.title, "Open image");
            EXPECT_EQ(browse.filters,
                      (std::vector<std::pair<std::string, std::string>>{{"Images", "*.img"}, {"All files", "*.*"}}));
            EXPECT_EQ(browse.flags & OFN_DONTADDTORECENT, 0u) << "the box was unchecked when the dialog opened";

            // Step 1's checks in their order; the first failing one is told and the step stays.
            struct Case {
                const char* what;
                fs::path path;
                std::string password;
                std::vector<fs::path> keyFiles;
                std::string message;
            };
            const Case cases[] = {
                {"no path", "", PASSWORD, {}, "Image file does not exists"},
                {"a path to nothing, before a missing key file",
                 files / "none.img",
                 PASSWORD,
                 {goneKeyFile},
                 "Image file does not exists"},
                {"a key file deleted after it was chosen",
                 vault,
                 PASSWORD,
                 {goneKeyFile},
                 "Not all specified key files exists"},
                {"a wrong password", vault, "wrong password", {}, "Unable to open image"},
                {"an empty password still reaches the header", vault, "", {}, "Unable to open image"},
                {"a file shorter than a header", shortFile, PASSWORD, {}, "Unable to open image"},
                {"a directory: the read error itself", folder, PASSWORD, {}, ReadErrorOf(folder)},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                if (!c.keyFiles.empty()) {
                    SetKeyFiles(sheet, c.keyFiles);
                    fs::remove(goneKeyFile);
                }
                EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, c.path.string()));
                EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PASSWORD, c.password));
                const std::size_t asked = answers.Asked().size();
                EXPECT_TRUE(Click(sheet, ID_WIZNEXT));
                EXPECT_EQ(answers.Asked().size(), asked + 1);
                EXPECT_EQ(LastError(), c.message);
                EXPECT_EQ(dynamic_cast<CPropertySheet&>(sheet).GetActiveIndex(), 0);
                if (!c.keyFiles.empty()) {
                    SetKeyFiles(sheet, {});
                    ManagerTest::WriteFile(goneKeyFile, "key");
                }
            }
            EXPECT_NE(ReadErrorOf(folder), "Unable to open image");

            EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, vault.string()));
            EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PASSWORD, PASSWORD));
            EXPECT_TRUE(Click(sheet, ID_WIZNEXT));
            auto& wizard = dynamic_cast<MountWizard&>(sheet);
            ASSERT_EQ(wizard.GetActiveIndex(), 1);
            EXPECT_EQ(sheet.GetWindowText(), "Mount image: step 2");

            // Only free letters, A proposed; the options as the model has them.
            EXPECT_EQ(Entries(sheet, IDC_MOUNT_LETTER), LettersExcept("C"));
            EXPECT_EQ(Selection(sheet, IDC_MOUNT_LETTER), 0);
            EXPECT_FALSE(Checked(sheet, IDC_MOUNT_READ_ONLY));
            EXPECT_FALSE(Checked(sheet, IDC_MOUNT_REMOVABLE));
            EXPECT_TRUE(Checked(sheet, IDC_MOUNT_USE_MOUNT_MANAGER));
            EXPECT_TRUE(Checked(sheet, IDC_MOUNT_PRESERVE_TIMESTAMP));
            EXPECT_FALSE(Checked(sheet, IDC_MOUNT_ADD_TO_FAVORITES));

            // Back shows the password kept at Next.
            EXPECT_TRUE(Click(sheet, ID_WIZBACK));
            EXPECT_EQ(Text(sheet, IDC_MOUNT_PASSWORD), PASSWORD);
            EXPECT_TRUE(Click(sheet, ID_WIZNEXT));
            ASSERT_EQ(wizard.GetActiveIndex(), 1);

            // A: taken since the list was made: the driver refuses, the wizard stays on step 2
            // and adds no favourite.
            driver.MountWith(*GetDriverControl(), "taken.img", 1 << 20, 'A');
            EXPECT_TRUE(Click(sheet, IDC_MOUNT_ADD_TO_FAVORITES));
            const std::size_t asked = answers.Asked().size();
            EXPECT_TRUE(Click(sheet, ID_WIZFINISH));
            EXPECT_EQ(answers.Asked().size(), asked + 1);
            EXPECT_FALSE(LastError().empty());
            EXPECT_EQ(wizard.GetActiveIndex(), 1);
            EXPECT_TRUE(sheet.IsWindowVisible());
            EXPECT_TRUE(GetFavoritesManager().Favorites.empty());

            // B: mounted, read-only, and remembered with its options.
            EXPECT_TRUE(PickComboEntry(sheet, IDC_MOUNT_LETTER, 1));
            EXPECT_TRUE(Click(sheet, IDC_MOUNT_READ_ONLY));
            EXPECT_TRUE(Click(sheet, ID_WIZFINISH));
        });
        EXPECT_TRUE(Click(page, IDC_MOUNT_IMAGE));
        using Row = std::pair<std::string, std::string>;
        const std::string listed = "\\??\\" + vault.string();
        const auto rows = Rows(page, IDC_IMAGES_LIST);
        EXPECT_NE(std::find(rows.begin(), rows.end(), Row{"B", listed}), rows.end()) << "the page lists the new disk";
        const FavoriteImage remembered{vault.string(), u'B', true, false, true, true};
        EXPECT_EQ(GetFavoritesManager().Favorites, std::vector<FavoriteImage>{remembered});

        // The same image again, after a dismount: a second favourite, though it is one already.
        const auto row = std::find(rows.begin(), rows.end(), Row{"B", listed}) - rows.begin();
        EXPECT_TRUE(ClickListRow(page, IDC_IMAGES_LIST, static_cast<int>(row)));
        EXPECT_TRUE(Click(page, IDC_DISMOUNT_IMAGE));
        WhenModal([&](CWnd& sheet) {
            EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, vault.string()));
            EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PASSWORD, PASSWORD));
            EXPECT_TRUE(Click(sheet, ID_WIZNEXT));
            // A and C in use: the first free letter is proposed.
            EXPECT_EQ(Entries(sheet, IDC_MOUNT_LETTER), LettersExcept("AC"));
            EXPECT_EQ(Selection(sheet, IDC_MOUNT_LETTER), 0);
            EXPECT_TRUE(Click(sheet, IDC_MOUNT_ADD_TO_FAVORITES));
            // Writable and without a file system: the disk is offered one; Escape leaves it blank.
            WhenModal([&](CWnd& question) {
                EXPECT_EQ(Text(question, IDC_MAKE_FILESYSTEM_QUESTION),
                          "The disk in drive B: has no file system. Make one now?");
                PressEscape(question);
            });
            EXPECT_TRUE(Click(sheet, ID_WIZFINISH));
            EXPECT_EQ(ClearModalActions(), 0u) << "the disk was not offered a file system";
        });
        EXPECT_TRUE(Click(page, IDC_MOUNT_IMAGE));
        const FavoriteImage again{vault.string(), u'B', false, false, true, true};
        EXPECT_EQ(GetFavoritesManager().Favorites, (std::vector<FavoriteImage>{remembered, again}));
        EXPECT_TRUE(ClickTab(tabs, 1));
        EXPECT_EQ(Rows(tabs.Favorites(), IDC_FAVORITES_LIST),
                  (std::vector<Row>{{"B", vault.string()}, {"B", vault.string()}}));
        PressEscape(window);
    });
    EXPECT_EQ(app.InitInstance(), FALSE);
    EXPECT_EQ(ClearModalActions(), 0u);
    const std::vector<MountedImage> mounted = ListMountedImages(*GetDriverControl());
    EXPECT_EQ(mounted.size(), 3u) << "C:, A: and the vault on B:";
}

TEST_F(MountWizardWindows, WithNoFreeLetterNothingIsMountedAndTheUserIsTold)
{
    NeedDriver();
    if (IsSkipped() || HasFatalFailure())
        return;
    const fs::path vault = files / "vault.img";
    MakeImage(vault, PASSWORD);
    // Every letter in use, as links anyone may make in the namespace.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        fs::create_symlink("/", driver.Root() / "run/quillon/DosDevices" / (std::string(1, letter) + ":"));
    ASSERT_TRUE(FreeDriveLetters().empty());

    MountWizard wizard;
    WhenModal([&](CWnd& sheet) {
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, vault.string()));
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PASSWORD, PASSWORD));
        EXPECT_TRUE(Click(sheet, ID_WIZNEXT));
        EXPECT_TRUE(Entries(sheet, IDC_MOUNT_LETTER).empty());
        EXPECT_TRUE(Click(sheet, ID_WIZFINISH));
        EXPECT_EQ(LastError(), NO_FREE_DRIVE_LETTER);
        EXPECT_EQ(wizard.GetActiveIndex(), 1);
        EXPECT_TRUE(Click(sheet, IDCANCEL));
    });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);

    DialogMountFavorite favorite(FavoriteImage{vault.string(), u'M', false, false, true, true});
    WhenModal([&](CWnd& dialog) {
        EXPECT_TRUE(Entries(dialog, IDC_FAVORITE_LETTER).empty());
        EXPECT_TRUE(TypeText(dialog, IDC_FAVORITE_PASSWORD, PASSWORD));
        const std::size_t asked = answers.Asked().size();
        EXPECT_TRUE(Click(dialog, IDOK));
        EXPECT_EQ(answers.Asked().size(), asked + 1);
        EXPECT_EQ(LastError(), NO_FREE_DRIVE_LETTER);
        EXPECT_TRUE(Click(dialog, IDCANCEL));
    });
    EXPECT_EQ(favorite.DoModal(), IDCANCEL);
    EXPECT_TRUE(ListMountedImages(*GetDriverControl()).empty());
}

// A disk whose file system the driver could not mount is mounted all the same, and both mount
// windows say why once the mount is done: a warning, not an error, and the window closes. The
// driver's record of the reason is planted here as the driver writes it when the kernel refuses.
TEST_F(MountWizardWindows, AFileSystemLeftUnmountedIsExplainedAfterTheMount)
{
    NeedDriver();
    if (IsSkipped() || HasFatalFailure())
        return;
    const fs::path vault = files / "vault.img", second = files / "second.img";
    MakeImage(vault, PASSWORD);
    MakeImage(second, PASSWORD);
    const std::string why = "the ext4 file system needs its journal replayed: mount the image read-write once";
    fs::create_directories(driver.Root() / "run/quillon/Volumes");
    for (const char letter : {'A', 'B'})
        ManagerTest::WriteFile(driver.Root() / "run/quillon/Volumes" / std::string(1, letter), why + "\n");

    MountWizard wizard;
    WhenModal([&](CWnd& sheet) {
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, vault.string()));
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PASSWORD, PASSWORD));
        EXPECT_TRUE(Click(sheet, ID_WIZNEXT));
        EXPECT_TRUE(Click(sheet, ID_WIZFINISH));
    });
    EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, "The file system of A: was not mounted: " + why);
    EXPECT_EQ(answers.Asked()[0].type, MB_OK | MB_ICONWARNING);

    DialogMountFavorite favorite(FavoriteImage{second.string(), u'B', false, false, true, true});
    WhenModal([&](CWnd& dialog) {
        EXPECT_TRUE(TypeText(dialog, IDC_FAVORITE_PASSWORD, PASSWORD));
        EXPECT_TRUE(Click(dialog, IDOK));
    });
    EXPECT_EQ(favorite.DoModal(), IDOK);
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[1].text, "The file system of B: was not mounted: " + why);
    EXPECT_EQ(answers.Asked()[1].type, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(ListMountedImages(*GetDriverControl()).size(), 2u);
}

// With the box checked (the default) the chosen image stays out of the desktop's recently used
// files; unchecked, it goes in.
TEST_F(MountWizardWindows, BrowsingAddsToTheRecentDocumentsOnlyWithTheBoxUnchecked)
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data == nullptr || *data == '\0')
        GTEST_SKIP() << "no private XDG_DATA_HOME: the recent documents would be the user's own";
    const fs::path recent = fs::path(data) / "recently-used.xbel";
    const fs::path keptOut = files / "kept-out.img";
    const fs::path added = files / "added.img";
    ManagerTest::WriteFile(keptOut, "image");
    ManagerTest::WriteFile(added, "image");

    MountWizard wizard;
    WhenModal([&](CWnd& sheet) {
        answers.ChooseFile(keptOut.string());
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_BROWSE));
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_DONT_ADD_TO_RECENT));
        answers.ChooseFile(added.string());
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_BROWSE));
        EXPECT_TRUE(Click(sheet, IDCANCEL));
    });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);
    ASSERT_EQ(answers.FileDialogs().size(), 2u);
    EXPECT_NE(answers.FileDialogs()[0].flags & OFN_DONTADDTORECENT, 0u);
    EXPECT_EQ(answers.FileDialogs()[1].flags & OFN_DONTADDTORECENT, 0u);

    // The toolkit writes the list from its event loop; the second file's entry shows the first
    // one's would be there by then.
    const auto listed = [&](const fs::path& file) {
        return ManagerTest::ReadFile(recent).find("file://" + file.string() + "\"") != std::string::npos;
    };
    for (int round = 0; round < 400 && !listed(added); ++round) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(listed(added));
    EXPECT_FALSE(listed(keptOut));
}

} // namespace

// The question for a disk without a file system answers the keyboard as a user presses it on the
// display (keys made by the X server): Escape leaves the disk blank, Alt+F makes FAT, Return
// presses the default button, ext4.
TEST_F(MountWizardWindows, TheFileSystemQuestionAnswersRealKeys)
{
    NeedDriver();
    if (IsSkipped() || HasFatalFailure())
        return;
    WindowTest::XInput input;
    if (!input.UnavailableReason().empty())
        GTEST_SKIP() << input.UnavailableReason();
    driver.Mount("s.img", 32ull << 20, 'S');
    driver.Mount("t.img", 32ull << 20, 'T');
    const std::optional<fs::path> device = LocateVolume('S').device;
    if (!device || !device->string().starts_with("/dev/loop"))
        GTEST_SKIP() << "the drive letter leads to no loop device here: the driver makes no file system";

    enum class Press { Escape, AltF, Return };
    struct Case {
        const char* what;
        char letter;
        Press press;
        const char* type; // as blkid names it; empty: none
    } const cases[] = {
        {"Escape", 'S', Press::Escape, ""},
        {"Alt+F after Escape", 'S', Press::AltF, "vfat"},
        {"Return", 'T', Press::Return, "ext4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The keys are pressed from a thread of their own while the question's modal loop runs.
        std::thread keys;
        std::atomic<bool> ignored = false;
        WhenModal([&](CWnd&) {
            keys = std::thread([&] {
                const unsigned long question = input.WaitForWindow(::getpid(), "Quillon");
                if (question == 0)
                    return;
                input.Focus(question);
                switch (c.press) {
                case Press::Escape:
                    input.Key(XK_Escape);
                    break;
                case Press::AltF:
                    input.Alt('f');
                    break;
                case Press::Return:
                    input.Key(XK_Return);
                    break;
                }
                // A key that did nothing fails the case instead of leaving the question open.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (input.IsShown(question) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (input.IsShown(question)) {
                    ignored = true;
                    input.Key(XK_Escape);
                }
            });
        });
        EXPECT_TRUE(OfferFileSystem(c.letter, nullptr));
        keys.join();
        EXPECT_EQ(ClearModalActions(), 0u) << "nothing was asked";
        EXPECT_FALSE(ignored) << "the question stayed open after the key";
        const VolumeLocation location = LocateVolume(c.letter);
        ASSERT_TRUE(location.device);
        EXPECT_EQ(WindowTest::BlkidType(*location.device), c.type);
        EXPECT_EQ(location.mountPoint.has_value(), *c.type != '\0');
    }
    EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front().text;
}
