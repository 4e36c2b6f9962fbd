// The favourite's mount dialog opened from the favourites page, against the real driver under a
// private root: it mounts with the options as edited in the dialog and leaves the favourite as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "DriverFixture.h"
#include "MountTestSupport.h"
#include "manager/core/FavoritesManager.h"
#include "manager/core/ImageMount.h"
#include "manager/core/QXDriverControl.h"
#include "manager/ui/MountResource.h"
#include "manager/ui/Resource.h"
#include "manager/ui/TollgateApp.h"
#include "manager/ui/TollgateDlg.h"
#include "platform/ui/testing/UiTesting.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;
using namespace MountTest;

namespace {

// Runs the whole application inside one case: the nested WhenModal actions are queued first and
// run when the matching window opens, and what they did is checked through the driver's list of
// images and the favourites store after InitInstance returns.
TEST(MountFavoriteWindows, MountsWithTheEditedOptionsOnAFreeLetterAndLeavesTheFavorite)
{
    if (!FirstDriverCase())
        GTEST_SKIP() << "the driver client is made once per process: run one driver case per process (ctest does)";
    if (const std::string reason = WindowTest::DriverFixture::UnavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    WindowTest::DriverFixture driver;
    ASSERT_TRUE(driver.StartDriver());
    QuillonTest::TempFolder files;
    const fs::path vault = files / "vault.img";
    MakeImage(vault, "favourite password");
    // The favourite's letter is in use: the first free letter is proposed.
    driver.Mount("on-m.img", 1 << 20, 'M');
    // Letter M, then four options that the dialog shows as read-only off, removable on, mount
    // manager off and preserve timestamp on. They alternate, so two neighbouring options swapped
    // on the way to the dialog would fail the checks below.
    const FavoriteImage favorite{vault.string(), u'M', false, true, false, true};
    fs::create_directories(driver.ConfigFolder());
    // The store is a temporary that is gone after this statement, so the entry reaches the
    // application through Favorites.xml. The folder has to exist by then, and this must come
    // before InitInstance.
    FavoritesManager(driver.ConfigFolder() / "Favorites.xml").Favorites.push_back(favorite);

    ScriptedResponder answers;
    CTollgateApp app;
    WhenModal([&](CWnd& window) {
        MainTab& tabs = dynamic_cast<CTollgateDlg&>(window).Tabs();
        EXPECT_TRUE(ClickTab(tabs, 1));
        // A double click on the row opens the dialog too; on the empty area, nothing.
        EXPECT_TRUE(DoubleClickListRow(tabs.Favorites(), IDC_FAVORITES_LIST, -1));
        // Queued before the double click because the click returns only after the dialog has
        // closed. Queued after the click on the empty area, so that a dialog opened by that click
        // would not find this action waiting.
        WhenModal([&](CWnd& dialog) {
            EXPECT_EQ(Text(dialog, IDC_FAVORITE_PATH), vault.string());
            EXPECT_TRUE(Click(dialog, IDCANCEL));
        });
        EXPECT_TRUE(DoubleClickListRow(tabs.Favorites(), IDC_FAVORITES_LIST, 0));
        EXPECT_EQ(ClearModalActions(), 0u) << "the double click opened the dialog";
        // The one image is on-m.img, mounted on M during the setup.
        EXPECT_EQ(ListMountedImages(*GetDriverControl()).size(), 1u) << "Cancel mounts nothing";
        EXPECT_TRUE(ClickListRow(tabs.Favorites(), IDC_FAVORITES_LIST, 0));
        WhenModal([&](CWnd& dialog) {
            EXPECT_EQ(dialog.GetWindowText(), "Mount favorite image");
            EXPECT_EQ(Text(dialog, IDC_FAVORITE_PATH), vault.string());
            // 26 letters less M, which is in use, leave 25. Entry 0 is therefore A, and it is
            // selected in place of the favourite's own M.
            EXPECT_EQ(Entries(dialog, IDC_FAVORITE_LETTER).size(), 25u);
            EXPECT_EQ(Selection(dialog, IDC_FAVORITE_LETTER), 0);
            EXPECT_EQ(Entries(dialog, IDC_FAVORITE_LETTER).at(0), "A");
            EXPECT_FALSE(Checked(dialog, IDC_FAVORITE_READ_ONLY));
            EXPECT_TRUE(Checked(dialog, IDC_FAVORITE_REMOVABLE));
            EXPECT_FALSE(Checked(dialog, IDC_FAVORITE_USE_MOUNT_MANAGER));
            EXPECT_TRUE(Checked(dialog, IDC_FAVORITE_PRESERVE_TIMESTAMP));

            // A wrong password keeps the dialog open.
            EXPECT_TRUE(TypeText(dialog, IDC_FAVORITE_PASSWORD, "wrong"));
            EXPECT_TRUE(Click(dialog, IDOK));
            // A count of one also shows that nothing was asked earlier, neither by the cancelled
            // dialog nor by the main window.
            ASSERT_EQ(answers.Asked().size(), 1u);
            EXPECT_EQ(answers.Asked()[0].text, "Unable to open image");
            EXPECT_EQ(answers.Asked()[0].type, MB_OK | MB_ICONERROR);
            EXPECT_TRUE(dialog.IsWindowVisible());

            // Turns read-only from off to on in the dialog alone. The device's mode shows below
            // that the mount used the edit, and the stored favourite shows that it was not saved.
            EXPECT_TRUE(Click(dialog, IDC_FAVORITE_READ_ONLY));
            EXPECT_TRUE(TypeText(dialog, IDC_FAVORITE_PASSWORD, "favourite password"));
            EXPECT_TRUE(Click(dialog, IDOK));
        });
        // Opens the dialog for the row selected above, so the row click must come first.
        EXPECT_TRUE(Click(tabs.Favorites(), IDC_MOUNT_FAVORITE));
        PressEscape(window);
    });
    EXPECT_EQ(app.InitInstance(), FALSE);
    EXPECT_EQ(ClearModalActions(), 0u);

    bool found = false;
    for (const MountedImage& image : ListMountedImages(*GetDriverControl())) {
        if (image.path != "\\??\\" + vault.string())
            continue;
        found = true;
        EXPECT_EQ(image.driveLetter, u'A');
        // A read-only disk's device file is read-only.
        struct stat disk {};
        ASSERT_EQ(::stat((driver.Root() / "run/quillon/Device/QXVirtualDisks/DiskA").c_str(), &disk), 0);
        // The mask keeps the permission bits: 0400 lets the owner read and gives nobody write
        // access.
        EXPECT_EQ(disk.st_mode & 0777, 0400u);
    }
    EXPECT_TRUE(found) << "the favourite was mounted";
    // Compares the whole list, so a changed letter, a changed option or an added second entry
    // would fail: the favourite still says M and writable after a read-only mount on A.
    EXPECT_EQ(GetFavoritesManager().Favorites, std::vector<FavoriteImage>{favorite});
}

} // namespace
