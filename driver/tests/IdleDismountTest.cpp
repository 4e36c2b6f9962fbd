// Disks the driver dismounts by itself after their idle time, with the real quillon40 on ext4
// volumes: an idle disk goes, one with a file open in its folder or a steady writer stays, the
// refusal is logged once, the data written before is intact; and the settings file: refused at
// start with the line named, its default idle time given to every new disk. Prints how long after
// its idle time each disk went.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "AutoDismountFixture.h"
#include "platform/system/ScopedFd.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t IDLE_SECONDS = 3;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteSynced(const fs::path& path, const std::string& text, bool append)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return written;
}

class IdleDismount : public AutoDismountFixture {
protected:
    TestImage NewImage(const std::string& name, std::uint32_t seed)
    {
        return CreateImage(root.Path() / name, {.volumeBytes = 32u << 20, .seed = seed, .sparse = true});
    }
};

TEST_F(IdleDismount, AnIdleDiskGoesADiskInUseStaysAndNothingIsLost)
{
    const TestImage idle = NewImage("idle.img", 1);
    const TestImage open = NewImage("open.img", 2);
    const TestImage written = NewImage("written.img", 3);
    ASSERT_NO_FATAL_FAILURE(MountNewExt4(idle, 'S'));
    ASSERT_NO_FATAL_FAILURE(MountNewExt4(open, 'T'));
    ASSERT_NO_FATAL_FAILURE(MountNewExt4(written, 'U'));
    for (char letter : {'S', 'T', 'U'})
        ASSERT_TRUE(WriteSynced(Folder(letter) / "kept.txt", std::string("written before on ") + letter, false));

    // T: a file open in its folder; U: a writer that reaches the disk every 100 ms.
    Platform::ScopedFd held(::open((Folder('T') / "kept.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(held.Get(), 0);
    std::atomic<int> writes{0};
    std::atomic<Clock::time_point> lastWriteAt{};
    std::jthread writer([&](std::stop_token stop) { // stopped and joined on every way out of the test
        while (!stop.stop_requested()) {
            if (WriteSynced(Folder('U') / "log.txt", "line\n", true)) {
                lastWriteAt = Clock::now();
                ++writes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return writes > 0; }));

    EXPECT_EQ(Idle('S').idleSeconds, 0u); // none without a setting
    const auto setAt = Clock::now();
    for (char letter : {'S', 'T', 'U'})
        ASSERT_EQ(SetIdle(letter, IDLE_SECONDS), STATUS_SUCCESS) << letter;
    const AutoDismountRecord set = Idle('S');
    EXPECT_EQ(set.idleSeconds, IDLE_SECONDS);
    EXPECT_GE(set.secondsLeft, 1u);
    EXPECT_LE(set.secondsLeft, IDLE_SECONDS);

    ASSERT_TRUE(WaitUntil([&] { return !Mounted('S'); }));
    const auto idleGoneAt = Clock::now();
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link('S'))));
    EXPECT_TRUE(MountedType(Folder('S')).empty());
    std::printf("figure: the idle disk went %.2f s after its idle time of %u s\n",
                SecondsSince(setAt, idleGoneAt) - IDLE_SECONDS, IDLE_SECONDS);

    // T is tried and found in use; it stays, and the log says so once over several tries.
    ASSERT_TRUE(WaitUntil([&] { return (Idle('T').flags & QX_AUTO_DISMOUNT_IN_USE) != 0; }));
    std::this_thread::sleep_for(std::chrono::seconds(3 * IDLE_SECONDS + 1)); // room for more tries
    EXPECT_TRUE(Mounted('T'));
    EXPECT_EQ(MountedType(Folder('T')), "ext4");
    EXPECT_EQ(CountOf(Log(), "(T:) reached its idle time but is in use"), 1u) << Log();
    // U was never idle: never tried.
    EXPECT_TRUE(Mounted('U'));
    EXPECT_EQ(Idle('U').flags & QX_AUTO_DISMOUNT_IN_USE, 0u);
    EXPECT_EQ(CountOf(Log(), "(U:)"), 0u) << Log();

    // Tried again later: both go once left alone.
    const auto closedAt = Clock::now();
    held.Reset();
    writer.request_stop();
    writer.join();
    const int lines = writes.load();
    ASSERT_TRUE(WaitUntil([&] { return !Mounted('T'); }));
    const auto openGoneAt = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return !Mounted('U'); }));
    const auto writtenGoneAt = Clock::now();
    std::printf("figure: the disk held open went %.2f s after its file was closed (tried every %u s)\n",
                SecondsSince(closedAt, openGoneAt), IDLE_SECONDS);
    std::printf("figure: the written disk went %.2f s after its idle time of %u s from the last write\n",
                SecondsSince(lastWriteAt.load(), writtenGoneAt) - IDLE_SECONDS, IDLE_SECONDS);
    std::printf("daemon log:\n%s\n", Log().c_str());

    // Nothing lost: each image mounts again with what was written before.
    for (const auto& [image, letter] : {std::pair{&idle, 'S'}, {&open, 'T'}, {&written, 'U'}}) {
        ASSERT_NO_FATAL_FAILURE(MountExt4(*image, letter));
        EXPECT_EQ(ReadText(Folder(letter) / "kept.txt"), std::string("written before on ") + letter);
        EXPECT_EQ(Idle(letter).idleSeconds, 0u); // a new mount starts without the old setting
    }
    EXPECT_EQ(ReadText(Folder('U') / "log.txt").size(), std::size_t(lines) * 5);
    for (char letter : {'S', 'T', 'U'})
        EXPECT_EQ(Dismount(letter), STATUS_SUCCESS);
}

TEST_F(IdleDismount, UnknownDisksAndShortRequestsAreRefused)
{
    std::vector<std::uint8_t> input(sizeof(AutoDismountRequest));
    const AutoDismountRequest request{7, 60};
    std::memcpy(input.data(), &request, sizeof request);
    EXPECT_EQ(client->Request(IOCTL_QX_SET_AUTO_DISMOUNT, input, 0).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(client->Request(IOCTL_QX_SET_AUTO_DISMOUNT, {1, 2, 3}, 0).status, STATUS_BUFFER_TOO_SMALL);
    const auto empty = client->Request(IOCTL_QX_LIST_AUTO_DISMOUNT, {}, 4);
    EXPECT_EQ(empty.status, STATUS_SUCCESS);
    EXPECT_EQ(empty.count, 0u);
}

// The settings file: the daemon refuses to start on a line it does not take, naming it.
class IdleSettings : public AutoDismountFixture {
protected:
    std::string Settings() const override
    {
        return "# idle disks close themselves\n"
               "auto-dismount-idle = 2s\n"
               "\n"
               "dismount-before-suspend = yes\n"
               "  dismount-at-logout=no  \n"
               "force-dismount-before-suspend = no\n";
    }
};

TEST_F(IdleSettings, GoodValuesTakeEffect)
{
    const TestImage image = CreateImage(root.Path() / "a.img", {.volumeBytes = 1u << 20, .seed = 4, .sparse = true});
    const TestImage kept = CreateImage(root.Path() / "b.img", {.volumeBytes = 1u << 20, .seed = 5, .sparse = true});
    const auto mountedAt = Clock::now();
    ASSERT_EQ(Mount(image, 'K'), STATUS_SUCCESS);
    ASSERT_EQ(Mount(kept, 'L'), STATUS_SUCCESS);
    ASSERT_EQ(SetIdle('L', 0), STATUS_SUCCESS); // 0 turns the default off for this disk
    EXPECT_EQ(Idle('L').idleSeconds, 0u);
    EXPECT_EQ(Idle('L').secondsLeft, 0u);
    ASSERT_TRUE(WaitUntil([&] { return !Mounted('K'); }));
    std::printf("figure: a disk with the default idle time of 2 s went %.2f s after its mount\n",
                SecondsSince(mountedAt, Clock::now()));
    EXPECT_TRUE(Mounted('L'));
    EXPECT_EQ(Dismount('L'), STATUS_SUCCESS);
}

TEST_F(IdleSettings, BadValuesStopTheStartWithTheLineNamed)
{
    client.reset();
    ASSERT_EQ(daemon->Stop(), 0);
    struct Case {
        const char* text;
        mode_t mode;
        const char* message;
    };
    const Case cases[] = {
        {"auto-dismount-idle = 5x\n", 0644,
         " line 1: auto-dismount-idle: \"5x\" is not a duration (such as 90s, 15m, 2h, a number of seconds, or "
         "never)"},
        {"auto-dismount-idle = -5\n", 0644, " line 1: auto-dismount-idle: \"-5\" is not a duration"},
        {"auto-dismount-idle = 99999999999\n", 0644, " line 1: auto-dismount-idle: \"99999999999\" is not a duration"},
        {"auto-dismount-idle =\n", 0644, " line 1: auto-dismount-idle: \"\" is not a duration"},
        {"dismount-at-logout = maybe\n", 0644, " line 1: dismount-at-logout: \"maybe\" is not yes or no"},
        {"# comment\n\nsuspend = yes\n", 0644, " line 3: unknown key \"suspend\""},
        {"dismount-before-suspend yes\n", 0644,
         " line 1: \"dismount-before-suspend yes\" is not of the form key = value"},
        {"auto-dismount-idle = 1m\nauto-dismount-idle = 2m\n", 0644, " line 2: \"auto-dismount-idle\" is set twice"},
        {"force-dismount-before-suspend = YES\n", 0644,
         " line 1: force-dismount-before-suspend: \"YES\" is not yes or no"},
        {"auto-dismount-idle = 1m\n", 0666, ": writable by others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WriteSettings(c.text, c.mode);
        fs::remove(root.Path() / "quillon40.log");
        Daemon refused(root.Path());
        EXPECT_FALSE(refused.Start(QUILLON40_PROGRAM));
        EXPECT_NE(Log().find("start refused: settings file " + SettingsPath().string() + c.message), std::string::npos)
            << Log();
        EXPECT_FALSE(fs::exists(daemon->ControlPath())); // nothing served
    }

    // A link in the file's place is not followed.
    WriteSettings("");
    fs::create_symlink(root.Path() / "elsewhere.conf", SettingsPath());
    std::ofstream(root.Path() / "elsewhere.conf") << "auto-dismount-idle = 1m\n";
    fs::remove(root.Path() / "quillon40.log");
    Daemon linked(root.Path());
    EXPECT_FALSE(linked.Start(QUILLON40_PROGRAM));
    EXPECT_NE(Log().find(SettingsPath().string() + ": a symbolic link"), std::string::npos) << Log();
}

} // namespace
