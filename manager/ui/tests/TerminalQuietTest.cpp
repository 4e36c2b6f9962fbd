// The window in normal use says nothing on the terminal: the main window with its system menu,
// both wizards' steps, and the dialogs with check boxes, run while the process's standard error
// goes to a file, leave neither a GTK warning nor a wx assertion in it.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <wx/window.h>

#include "DriverFixture.h"
#include "MountTestSupport.h"
#include "XInput.h"
#include "manager/core/FavoritesManager.h"
#include "manager/ui/CreateResource.h"
#include "manager/ui/CreateWizard.h"
#include "manager/ui/DialogGenPassword.h"
#include "manager/ui/DialogMountFavorite.h"
#include "manager/ui/KeyFilesDialog.h"
#include "manager/ui/MountResource.h"
#include "manager/ui/MountWizard.h"
#include "manager/ui/TollgateApp.h"
#include "manager/ui/TollgateDlg.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/testing/UiTesting.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;
using namespace MountTest;

namespace {

const std::string PASSWORD = "quiet password";

// Standard error goes to a file while it lives; Text() is what was written.
class CapturedStandardError {
public:
    explicit CapturedStandardError(const fs::path& file) : file_(file)
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStandardError() { Restore(); }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    std::string Text()
    {
        Restore();
        std::ifstream in(file_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    fs::path file_;
    int saved_ = -1;
};

TEST(TerminalQuiet, NormalUseWritesNoToolkitWarnings)
{
    if (!FirstDriverCase())
        GTEST_SKIP() << "the process-wide services serve one case per process: run one case per process (ctest does)";
    WindowTest::XInput input;
    if (!input.UnavailableReason().empty())
        GTEST_SKIP() << input.UnavailableReason();
    WindowTest::DriverFixture driver; // a private root without a driver
    QuillonTest::TempFolder files;
    const fs::path vault = files / "vault.img";
    MakeImage(vault, PASSWORD);
    ScriptedResponder answers;

    CapturedStandardError captured(files / "stderr.txt");
    CTollgateApp app;
    WhenModal([&](CWnd& window) {
        // The system menu, shown and closed with Escape as the user closes it.
        window.m_hWnd->CallAfter([&] { input.Key(XK_Escape); });
        window.ShowSystemMenu();

        MountWizard mount(&window);
        WhenModal([&](CWnd& sheet) {
            EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, vault.string()));
            EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PASSWORD, PASSWORD));
            EXPECT_TRUE(Click(sheet, ID_WIZNEXT));
            EXPECT_TRUE(Click(sheet, IDC_MOUNT_READ_ONLY));
            EXPECT_TRUE(Click(sheet, IDCANCEL));
        });
        EXPECT_EQ(mount.DoModal(), IDCANCEL);

        // The random generator's dialog comes first (cancelled: each opener shows it again).
        const auto cancelRandom = [](CWnd& random) { EXPECT_TRUE(Click(random, IDCANCEL)); };
        WhenModal(cancelRandom);
        WhenModal([&](CWnd& sheet) {
            EXPECT_TRUE(Click(sheet, IDC_CREATE_QUICK_FORMAT));
            PressEscape(sheet);
        });
        CreateWizard create(&window);
        create.DoModal();

        WhenModal(cancelRandom);
        WhenModal([](CWnd& generator) { EXPECT_TRUE(Click(generator, IDCANCEL)); });
        DialogGenPassword generator(&window);
        generator.DoModal();

        WhenModal([](CWnd& favorite) { EXPECT_TRUE(Click(favorite, IDCANCEL)); });
        DialogMountFavorite favorite(FavoriteImage{vault.string(), u'S', true, false, true, true}, &window);
        favorite.DoModal();

        WhenModal([](CWnd& keyFiles) { PressEscape(keyFiles); });
        KeyFilesDialog keyFiles({vault.string()}, &window);
        keyFiles.DoModal();

        PressEscape(window);
    });
    EXPECT_EQ(app.InitInstance(), FALSE);
    EXPECT_EQ(ClearModalActions(), 0u) << "a window never ran";

    const std::string text = captured.Text();
    for (const char* noise : {"Gtk-WARNING", "Gtk-CRITICAL", "GLib-", "wx assertion", "assert"})
        EXPECT_EQ(text.find(noise), std::string::npos) << noise << " on the terminal:\n" << text;
}

} // namespace
