// The manager's windows driven with the keyboard alone, as a user without a mouse drives them:
// real key events from the X server's test extension (XInput) reach the windows of this process,
// and the focus is read where the toolkit keeps it.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <wx/button.h>
#include <wx/window.h>

#include "DriverFixture.h"
#include "MountTestSupport.h"
#include "XInput.h"
#include "manager/core/FavoritesManager.h"
#include "manager/ui/CreateResource.h"
#include "manager/ui/DialogBackupHeader.h"
#include "manager/ui/DialogMountFavorite.h"
#include "manager/ui/KeyFilesDialog.h"
#include "manager/ui/MainTab.h"
#include "manager/ui/MountResource.h"
#include "manager/ui/MountWizard.h"
#include "manager/ui/Resource.h"
#include "manager/ui/TollgateApp.h"
#include "manager/ui/TollgateDlg.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/testing/UiTesting.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;
using namespace MountTest;

namespace {

const std::string PASSWORD = "keyboard password";

// The control of dialog with the id, as the toolkit's window.
wxWindow* Control(CWnd& dialog, int id) { return FindControl(dialog, id); }

// Whether the control has the focus (a list: its row area, a window of its own).
bool Focused(CWnd& dialog, int id)
{
    return ProcessEventsUntil([&] {
        wxWindow* control = Control(dialog, id);
        wxWindow* focus = FocusedControl();
        return control != nullptr && focus != nullptr && (focus == control || control->IsDescendant(focus));
    });
}

class KeyboardWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!FirstDriverCase())
            GTEST_SKIP()
                << "the process-wide services serve one case per process: run one case per process (ctest does)";
        if (!input.UnavailableReason().empty())
            GTEST_SKIP() << input.UnavailableReason();
    }

    // The X window of this process's top-level window with the title, with the keyboard's focus.
    unsigned long FocusWindow(const std::string& title)
    {
        unsigned long window = 0;
        ProcessEventsUntil([&] { return (window = input.FindWindow(::getpid(), title)) != 0; });
        if (window != 0)
            input.Focus(window);
        return window;
    }

    WindowTest::XInput input;
    WindowTest::DriverFixture driver; // a private root without a driver: no letter is in use
    ScriptedResponder answers;
    QuillonTest::TempFolder files;
};

// Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PageDown and Ctrl+PageUp go round the tabs from anywhere in the
// window; on the focused strip the arrows move along it and Tab leads into the page shown.
TEST_F(KeyboardWindows, TheTabStripTakesTheKeyboard)
{
    CTollgateApp app;
    WhenModal([&](CWnd& window) {
        MainTab& tabs = dynamic_cast<CTollgateDlg&>(window).Tabs();
        ASSERT_NE(FocusWindow("Quillon"), 0u);
        ASSERT_TRUE(ProcessEventsUntil([&] { return FocusedControl() == tabs.m_hWnd; }))
            << "the window does not start with the focus on its tab strip";
        struct Step {
            const char* keys;
            std::vector<unsigned long> modifiers;
            unsigned long key;
            int tab;
        } const steps[] = {
            {"Ctrl+Tab", {XK_Control_L}, XK_Tab, 1},
            {"Ctrl+Tab round the strip", {XK_Control_L}, XK_Tab, 0},
            {"Ctrl+Shift+Tab", {XK_Control_L, XK_Shift_L}, XK_Tab, 1},
            {"Ctrl+PageUp", {XK_Control_L}, XK_Page_Up, 0},
            {"Ctrl+PageDown", {XK_Control_L}, XK_Page_Down, 1},
            {"Left on the strip", {}, XK_Left, 0},
            {"Left at the first tab", {}, XK_Left, 0},
            {"Right on the strip", {}, XK_Right, 1},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.keys);
            if (step.modifiers.empty())
                input.Key(step.key);
            else if (step.modifiers.size() == 1)
                input.Chord({step.modifiers[0]}, step.key);
            else
                input.Chord({step.modifiers[0], step.modifiers[1]}, step.key);
            EXPECT_TRUE(ProcessEventsUntil([&] { return tabs.GetCurSel() == step.tab; }));
            // The page of the selected tab is the one shown.
            EXPECT_EQ(tabs.Favorites().IsWindowVisible() != FALSE, step.tab == 1);
            EXPECT_EQ(tabs.Images().IsWindowVisible() != FALSE, step.tab == 0);
        }
        // Tab leads from the strip into the favourites page, to its list; Shift+Tab back.
        input.Key(XK_Tab);
        EXPECT_TRUE(Focused(tabs.Favorites(), IDC_FAVORITES_LIST));
        input.Chord({XK_Shift_L}, XK_Tab);
        EXPECT_TRUE(ProcessEventsUntil([&] { return FocusedControl() == tabs.m_hWnd; }));
        // From inside a page, Ctrl+PageUp switches the page and the focus goes to the strip.
        input.Key(XK_Tab);
        ASSERT_TRUE(Focused(tabs.Favorites(), IDC_FAVORITES_LIST));
        input.Chord({XK_Control_L}, XK_Page_Up);
        EXPECT_TRUE(ProcessEventsUntil([&] { return tabs.GetCurSel() == 0 && FocusedControl() == tabs.m_hWnd; }));
        PressEscape(window);
    });
    EXPECT_EQ(app.InitInstance(), FALSE);
    EXPECT_EQ(ClearModalActions(), 0u) << "the main window never ran";
}

// Each window starts with the focus where the user types next, a closed child window gives it
// back to the control that opened it, and the letter list takes type-ahead.
TEST_F(KeyboardWindows, TheFocusStartsWhereTheUserTypesNextAndComesBack)
{
    const fs::path vault = files / "vault.img";
    MakeImage(vault, PASSWORD);

    MountWizard wizard;
    WhenModal([&](CWnd& sheet) {
        ASSERT_NE(FocusWindow("Mount image: step 1"), 0u);
        EXPECT_TRUE(Focused(sheet, IDC_MOUNT_PATH)) << "step 1 starts on the image's path";
        // The key files, opened from their button with its mnemonic, and closed with Escape.
        bool keyFilesShown = false;
        bool keyFilesFocus = false;
        WhenModal([&](CWnd& keyFiles) {
            keyFilesShown = true;
            keyFilesFocus = Focused(keyFiles, IDC_KEY_FILES_LIST);
            PressEscape(keyFiles);
        });
        input.Chord({XK_Alt_L}, XK_k);
        ASSERT_TRUE(ProcessEventsUntil([&] { return keyFilesShown; })) << "Alt+K did not open the key files";
        EXPECT_TRUE(keyFilesFocus) << "the key files start on their list";
        EXPECT_TRUE(Focused(sheet, IDC_MOUNT_PATH)) << "the focus did not come back to where it was";

        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, vault.string()));
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PASSWORD, PASSWORD));
        input.Chord({XK_Alt_L}, XK_n);
        ASSERT_TRUE(ProcessEventsUntil([&] { return wizard.GetActiveIndex() == 1; })) << "step 1 refused";
        EXPECT_TRUE(Focused(sheet, IDC_MOUNT_LETTER)) << "step 2 starts on its first field, the letter";
        // Type-ahead: S selects S:, D then D:, and S again S:.
        for (const auto& [key, letter] : {std::pair{XK_s, 'S'}, {XK_d, 'D'}, {XK_S, 'S'}}) {
            input.Key(key);
            EXPECT_TRUE(ProcessEventsUntil([&] {
                const int selected = Selection(sheet, IDC_MOUNT_LETTER);
                return selected >= 0 && Entries(sheet, IDC_MOUNT_LETTER).at(static_cast<std::size_t>(selected)) ==
                                            std::string(1, letter);
            })) << letter;
        }
        EXPECT_TRUE(Click(sheet, IDCANCEL));
    });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);

    DialogMountFavorite favorite(FavoriteImage{vault.string(), u'M', false, false, true, true});
    WhenModal([&](CWnd& dialog) {
        EXPECT_TRUE(Focused(dialog, IDC_FAVORITE_PASSWORD)) << "the favourite's dialog starts on the password";
        EXPECT_TRUE(Click(dialog, IDCANCEL));
    });
    EXPECT_EQ(favorite.DoModal(), IDCANCEL);

    DialogBackupHeader backup(vault.string());
    WhenModal([&](CWnd& dialog) {
        EXPECT_TRUE(Focused(dialog, IDC_BACKUP_PASSWORD)) << "the backup dialog starts on the password";
        EXPECT_TRUE(Click(dialog, IDCANCEL));
    });
    EXPECT_EQ(backup.DoModal(), IDCANCEL);
    EXPECT_EQ(ClearModalActions(), 0u);
}

// The key files' order is changed with Move up and Move down (by mouse and by their mnemonics),
// and Enter presses OK, the default button, also right after another button was clicked.
TEST_F(KeyboardWindows, KeyFilesAreOrderedAndEnterPressesTheDefaultButton)
{
    const std::vector<std::string> start = {"/keys/a", "/keys/b", "/keys/c"};
    KeyFilesDialog dialog(start);
    WhenModal([&](CWnd& keyFiles) {
        const auto rows = [&] {
            std::vector<std::string> texts;
            auto* list = dynamic_cast<CListCtrl*>(CWnd::FromHandle(FindControl(keyFiles, IDC_KEY_FILES_LIST)));
            for (int row = 0; list != nullptr && row < list->GetItemCount(); ++row)
                texts.push_back(list->GetItemText(row, 0));
            return texts;
        };
        ASSERT_TRUE(ClickListRow(keyFiles, IDC_KEY_FILES_LIST, 1));
        EXPECT_TRUE(Click(keyFiles, IDC_KEY_FILES_MOVE_UP));
        EXPECT_EQ(rows(), (std::vector<std::string>{"/keys/b", "/keys/a", "/keys/c"}));
        EXPECT_TRUE(Click(keyFiles, IDC_KEY_FILES_MOVE_UP)) << "at the top nothing moves";
        EXPECT_EQ(rows(), (std::vector<std::string>{"/keys/b", "/keys/a", "/keys/c"}));
        const unsigned long window = FocusWindow("Key files");
        ASSERT_NE(window, 0u);
        // "b" moves down twice by its mnemonic, to the end, and stays there.
        for (const auto& expected : {std::vector<std::string>{"/keys/a", "/keys/b", "/keys/c"},
                                     std::vector<std::string>{"/keys/a", "/keys/c", "/keys/b"},
                                     std::vector<std::string>{"/keys/a", "/keys/c", "/keys/b"}}) {
            input.Alt('d');
            EXPECT_TRUE(ProcessEventsUntil([&] { return rows() == expected; })) << ::testing::PrintToString(rows());
        }
        input.Alt('u');
        EXPECT_TRUE(ProcessEventsUntil([&] {
            return rows() == std::vector<std::string>{"/keys/a", "/keys/b", "/keys/c"};
        }));

        // "Add File" clicked with the mouse keeps the focus; Enter then presses OK, not it again.
        answers.ChooseFile("/keys/d");
        const wxRect add = Control(keyFiles, IDC_KEY_FILES_ADD)->GetRect();
        input.Click(window, add.x + add.width / 2, add.y + add.height / 2);
        ASSERT_TRUE(ProcessEventsUntil([&] { return rows().size() == 4; })) << "the click did not add a file";
        ASSERT_TRUE(Focused(keyFiles, IDC_KEY_FILES_ADD));
        input.Key(XK_Return);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.KeyFiles(), (std::vector<std::string>{"/keys/a", "/keys/b", "/keys/c", "/keys/d"}));
    EXPECT_EQ(answers.FileDialogs().size(), 1u) << "Enter pressed Add File again";
    EXPECT_EQ(ClearModalActions(), 0u);
}

// The file chooser opens in the folder of the path typed so far, or else in the folder used last.
TEST_F(KeyboardWindows, TheFileChooserOpensWhereThePathLeads)
{
    fs::create_directories(files / "typed");
    fs::create_directories(files / "chosen");
    MountWizard wizard;
    WhenModal([&](CWnd& sheet) {
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, (files / "typed" / "vault.img").string()));
        answers.ChooseFile((files / "chosen" / "other.img").string());
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_BROWSE));
        WhenModal([&](CWnd& keyFiles) {
            answers.ChooseFile(std::nullopt);
            EXPECT_TRUE(Click(keyFiles, IDC_KEY_FILES_ADD));
            PressEscape(keyFiles);
        });
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_KEY_FILES));
        EXPECT_TRUE(Click(sheet, IDCANCEL));
    });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);
    ASSERT_EQ(answers.FileDialogs().size(), 2u);
    EXPECT_EQ(answers.FileDialogs()[0].initialFolder, (files / "typed").string());
    EXPECT_EQ(answers.FileDialogs()[0].initialFile, "vault.img");
    EXPECT_EQ(answers.FileDialogs()[1].initialFolder, (files / "chosen").string()) << "not the folder used last";
}

} // namespace
