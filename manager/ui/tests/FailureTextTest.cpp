// The window's sentences for what stands in the user's way, those of the text-mode manager: each
// condition made real against the driver under a private root (no driver registered, not allowed,
// an image already mounted, a letter taken, a disk held busy, a file system the driver could not
// mount, the driver stopped), its text checked, and no text with a line break before "(N)".
#include <gtest/gtest.h>

#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "ControlProtocol.h"
#include "DriverFixture.h"
#include "MountTestSupport.h"
#include "crypto/PasswordBuffer.h"
#include "manager/core/FileSystemProblem.h"
#include "manager/core/ImageMount.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/UserMessages.h"
#include "manager/ui/DriverUnavailable.h"
#include "manager/ui/FailureText.h"
#include "testing/FileText.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string PASSWORD = "failure text password";

struct Said {
    std::string what;
    std::string text;
    std::string expected; // the whole text, or its start where the rest is the system's
    bool whole;
};

// The text of what `run` throws, through the window's text for a failed image operation.
template <typename Run>
std::string FailureOf(Run run, const fs::path& image, std::optional<char> letter = std::nullopt)
{
    try {
        run();
    } catch (const std::exception& error) {
        return ImageFailureText(error, image.string(), letter);
    }
    return "(nothing failed)";
}

void Mount(const fs::path& image, char letter)
{
    const Tessel::PasswordBuffer password({}, PASSWORD.data(), static_cast<std::uint32_t>(PASSWORD.size()));
    MountImage(password.data(), password.length(), image, *GetDriverControl(), static_cast<char16_t>(letter), 0);
}

TEST(FailureTexts, EachSaysWhatToDoOnOneLine)
{
    if (const std::string reason = WindowTest::DriverFixture::UnavailableReason(); !reason.empty())
        GTEST_SKIP() << reason;
    MountTest::ProcessConfigFolder();
    WindowTest::DriverFixture driver;
    QuillonTest::TempFolder files;
    std::vector<Said> said;

    said.push_back({"no driver registered", DriverUnavailableText(),
                    std::string(DRIVER_UNAVAILABLE) + "\n\nThe driver service is not registered: run keelson /REG " +
                        QX_DRIVER_SERVICE_NAME + " /",
                    false});
    ASSERT_TRUE(driver.StartDriver());

    const passwd* nobody = ::getpwuid(WindowTest::NOBODY);
    const group* users = ::getgrnam(QX_USER_GROUP);
    if (users == nullptr || users->gr_gid != WindowTest::NOBODY)
        said.push_back({"not allowed", WindowTest::AsNobody([] { return DriverUnavailableText(); }),
                        std::string(DRIVER_UNAVAILABLE) +
                            "\n\nYou may not use the Quillon driver: your user is not in the group " + QX_USER_GROUP +
                            ". Add it with: sudo usermod -aG " + QX_USER_GROUP + " " +
                            (nobody != nullptr ? nobody->pw_name : std::to_string(WindowTest::NOBODY)),
                        true});

    const fs::path mounted = files / "mounted.img";
    MountTest::MakeImage(mounted, PASSWORD);
    Mount(mounted, 'M');
    said.push_back({"image already mounted", FailureOf([&] { ReadImageHeader(mounted); }, mounted),
                    mounted.string() + " is already mounted on M:\n\n[Error opening image] ", false});
    const fs::path other = files / "other.img";
    MountTest::MakeImage(other, PASSWORD);
    said.push_back({"drive letter taken", FailureOf([&] { Mount(other, 'M'); }, other, 'M'),
                    "Drive letter M: is already in use\n\n[", false});

    const int busy = driver.HoldBusy('M');
    if (busy >= 0)
        said.push_back({"busy disk", DiskInUseText('M'), "M: is in use by " + WindowTest::ThisProcess(), true});

    const std::string why = "the ext4 file system needs its journal replayed: mount the image read-write once";
    fs::create_directories(driver.Root() / "run/quillon/Volumes");
    ManagerTest::WriteFile(driver.Root() / "run/quillon/Volumes/M", why + "\n");
    said.push_back({"file system not mounted", FileSystemNotMountedMessage('M'),
                    "The file system of M: was not mounted: " + why, true});

    driver.StopDriver();
    // The service tool by its full path where it is built, else by its name.
    const std::string stopped =
        std::string(DRIVER_STOPPED) + "\n\nThe driver service Quillon40 is not running: start it with sudo ";
    said.push_back({"driver stopped", DriverStoppedText(), stopped, false});
    said.push_back(
        {"a mount after the driver stopped", FailureOf([&] { Mount(other, 'N'); }, other, 'N'), stopped, false});
    if (busy >= 0)
        ::close(busy);

    for (const Said& each : said) {
        SCOPED_TRACE(each.what);
        if (each.whole)
            EXPECT_EQ(each.text, each.expected);
        else
            EXPECT_TRUE(each.text.starts_with(each.expected)) << each.text;
        EXPECT_EQ(each.text.find("\n("), std::string::npos) << each.text;
        EXPECT_EQ(each.text.find("\n ("), std::string::npos) << each.text;
        EXPECT_NE(each.text.back(), '\n') << each.text;
        if (each.expected == stopped) {
            EXPECT_TRUE(each.text.ends_with("keelson /RUN Quillon40")) << each.text;
        }
    }
}

} // namespace
