// The real tollgate program on the test's display against the real driver, driven with the mouse
// and the keyboard as a user drives it (through the X server's test extension), then ended by a
// termination signal: what the user changed is on disk before the signal, and the program ends
// the normal way (exit status 0), its windows closed and its destructors run, the seed file saved
// once more.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "DriverFixture.h"
#include "MountTestSupport.h"
#include "XInput.h"
#include "manager/core/FavoritesManager.h"
#include "testing/FileText.h"
#include "testing/TempFolder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string PASSWORD = "ends cleanly";

std::string ReadAll(const fs::path& path) { return fs::exists(path) ? ManagerTest::ReadFile(path) : std::string(); }

// Waits up to a minute for the file to hold the text; the caller checks the result itself.
void WaitForFileToHold(const fs::path& path, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (ReadAll(path).find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

class Tollgate {
public:
    Tollgate()
    {
        char* argv[] = {const_cast<char*>(TOLLGATE_PROGRAM), nullptr};
        // In the sanitizer build the program's exit status is the test's subject: what GTK and
        // fontconfig keep until exit is not reported as leaks there (this process read its own
        // options at start, so the change reaches only the program).
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (posix_spawn(&pid_, TOLLGATE_PROGRAM, nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    // A program still running when the case ends (it failed) is killed.
    ~Tollgate()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Tollgate(const Tollgate&) = delete;
    Tollgate& operator=(const Tollgate&) = delete;

    pid_t Pid() const { return pid_; }
    // Sends the signal and waits for the program to end; its wait status.
    int End(int signal)
    {
        int status = -1;
        ::kill(pid_, signal);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

std::string StatusText(int status)
{
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("killed by ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

TEST(TollgateProgram, TerminationSignalsEndItCleanlyWithTheChangesOnDisk)
{
    if (const std::string reason = WindowTest::DriverFixture::UnavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    WindowTest::XInput input;
    if (!input.UnavailableReason().empty())
        GTEST_SKIP() << input.UnavailableReason();

    WindowTest::DriverFixture driver;
    ASSERT_TRUE(driver.StartDriver());
    QuillonTest::TempFolder images;
    const fs::path image = images / "favourite.img";
    MountTest::MakeImage(image, PASSWORD);
    const fs::path favorites = driver.ConfigFolder() / "Favorites.xml";
    const fs::path seed = driver.ConfigFolder() / "random.seed";

    enum class Then { AddFavorite, LeaveWizardOpen, LeaveMessageBoxOpen };
    struct Case {
        const char* what;
        int signal;
        Then then;
    } const cases[] = {
        {"SIGTERM after a favourite was added", SIGTERM, Then::AddFavorite},
        {"SIGHUP with the mount wizard open", SIGHUP, Then::LeaveWizardOpen},
        {"SIGTERM over the wizard's message box (the image is mounted, the password wrong)", SIGTERM,
         Then::LeaveMessageBoxOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tollgate tollgate;
        ASSERT_GT(tollgate.Pid(), 0);
        const unsigned long main = input.WaitForWindow(tollgate.Pid(), "Quillon");
        ASSERT_NE(main, 0u) << "the main window never showed";
        // The clicks below are placed for the windows as the test display's fonts lay them out.
        if (input.Size(main) != "982x491")
            GTEST_SKIP() << "the main window is laid out at " << input.Size(main) << ", not 982x491, here: "
                         << "the clicks would miss its buttons";
        input.Focus(main);
        // "Mount image", the first button beside the list, with the mouse: Tab does not lead from
        // the main window into its pages.
        input.Click(main, -108, 72);
        const unsigned long wizard = input.WaitForWindow(tollgate.Pid(), "Mount image: step 1");
        ASSERT_NE(wizard, 0u) << "the mount wizard never showed";
        input.Focus(wizard);
        // Step 1: the image, Browse, the recent-documents box, the password.
        input.Type(image.string() + "\t\t\t" + (c.then == Then::LeaveMessageBoxOpen ? "wrong" : PASSWORD));
        const std::string seedBefore = ReadAll(seed);
        if (c.then == Then::AddFavorite) {
            input.Alt('n');
            ASSERT_EQ(input.WaitForWindow(tollgate.Pid(), "Mount image: step 2"), wizard) << "step 1 refused";
            // Step 2: "Add to favorites" below the options, then Finish, with the mouse: where the
            // focus lands on the new page is the toolkit's affair.
            input.Click(wizard, 40, 231);
            input.Click(wizard, -179, -31);
            WaitForFileToHold(favorites, image.string());
            EXPECT_NE(ReadAll(favorites).find(image.string()), std::string::npos)
                << "the favourite was not written while the program ran";
        } else if (c.then == Then::LeaveMessageBoxOpen) {
            input.Alt('n');
            // The toolkit's own box, captioned with the product's name.
            ASSERT_NE(input.WaitForWindow(tollgate.Pid(), "Quillon"), 0u) << "no message box";
        }

        const int status = tollgate.End(c.signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << StatusText(status);
        FavoritesManager reader(favorites);
        reader.KeepFileUnchanged();
        // The second run keeps the favourite of the first.
        ASSERT_EQ(reader.Favorites.size(), 1u);
        EXPECT_EQ(reader.Favorites[0].imagePath, image.string());
        EXPECT_EQ(ReadAll(seed).size(), 4096u);
        EXPECT_NE(ReadAll(seed), seedBefore) << "the seed was not saved at the end";
    }
}

} // namespace
