// Dismounts before suspend and at logout, with the real quillon40 on a private system bus of the
// test's own (a real dbus-daemon) and a stand-in logind on it: the disks go before the delay lock
// is released, a busy disk stays and is logged (or is forced when the settings say so), a new lock
// is taken after the wake-up, a user's disks go when their last session ends and not before, and
// without a bus or logind the driver says once that these are off.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "AutoDismountFixture.h"
#include "PrivateSystemBus.h"
#include "StandInLogind.h"
#include "platform/system/ScopedFd.h"
#include "testing/TestUsers.h"
#include "testing/UserConnection.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// At the moment the lock was released: which letters still had their disk.
struct AtRelease {
    std::atomic<bool> seen{false};
    std::atomic<bool> idleHeld{true};
    std::atomic<bool> busyHeld{false};
};

class SessionDismount : public AutoDismountFixture {
protected:
    void SetUp() override
    {
        if (!FindProgram("dbus-daemon").empty()) {
            bus = std::make_unique<PrivateSystemBus>(root.Path());
            if (bus->Problem().empty() && WithLogind()) {
                logind = std::make_unique<StandInLogind>(bus->Address());
                if (!logind->Problem().empty())
                    GTEST_SKIP() << logind->Problem();
            }
        }
        if (!bus)
            GTEST_SKIP() << "a private system bus needs dbus-daemon (package dbus-daemon)";
        if (!bus->Problem().empty())
            GTEST_SKIP() << bus->Problem();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", BusAddress().c_str(), 1);
        AutoDismountFixture::SetUp();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    virtual bool WithLogind() const { return true; }
    virtual std::string BusAddress() const { return bus->Address(); }

    bool Held(char letter) const { return fs::exists(fs::symlink_status(Link(letter))); }

    TestImage NewImage(const std::string& name, std::uint32_t seed)
    {
        return CreateImage(root.Path() / name, {.volumeBytes = 32u << 20, .seed = seed, .sparse = true});
    }

    // Waits for the driver's delay lock, then mounts the image with ext4 on the letter and keeps
    // its folder in use (a folder of it open): the descriptor in held.
    void MountBusy(const TestImage& image, char letter, Platform::ScopedFd& held)
    {
        ASSERT_TRUE(WaitUntil([&] { return logind->LocksTaken() == 1; })) << Log();
        ASSERT_NO_FATAL_FAILURE(MountNewExt4(image, letter));
        held.Reset(::open((Folder(letter) / "lost+found").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(held.Get(), 0);
    }

    // Says that the machine goes to sleep and waits until the driver releases its lock.
    void SleepUntilReleased(const AtRelease& release)
    {
        const auto sleepAt = Clock::now();
        logind->EmitPrepareForSleep(true);
        ASSERT_TRUE(WaitUntil([&] { return release.seen.load(); })) << Log();
        std::printf("figure: the sleep lock was released %.2f s after PrepareForSleep\n",
                    SecondsSince(sleepAt, Clock::now()));
    }

    std::unique_ptr<PrivateSystemBus> bus;
    std::unique_ptr<StandInLogind> logind;
};

TEST_F(SessionDismount, DisksGoBeforeTheSleepLockIsReleasedAndABusyOneStays)
{
    const TestImage idle = NewImage("idle.img", 1);
    const TestImage busy = NewImage("busy.img", 2);
    Platform::ScopedFd held;
    ASSERT_NO_FATAL_FAILURE(MountBusy(busy, 'T', held));
    ASSERT_NO_FATAL_FAILURE(MountNewExt4(idle, 'S'));

    AtRelease release;
    logind->OnRelease([&] {
        release.idleHeld = Held('S');
        release.busyHeld = Held('T');
        release.seen = true;
    });
    ASSERT_NO_FATAL_FAILURE(SleepUntilReleased(release));
    EXPECT_FALSE(release.idleHeld) << "the idle disk was still mounted when the lock was released";
    EXPECT_TRUE(release.busyHeld);
    EXPECT_TRUE(Mounted('T'));
    EXPECT_EQ(MountedType(Folder('T')), "ext4");
    EXPECT_NE(Log().find("(T:) is in use (status 0xC0000022) and stays mounted over the suspend"), std::string::npos)
        << Log();

    // Awake again: a new lock for the next time.
    logind->EmitPrepareForSleep(false);
    ASSERT_TRUE(WaitUntil([&] { return logind->LocksTaken() == 2; })) << Log();
    EXPECT_EQ(logind->LocksReleased(), 1);
    held.Reset();
    EXPECT_EQ(Dismount('T'), STATUS_SUCCESS);
}

class ForcedBeforeSuspend : public SessionDismount {
protected:
    std::string Settings() const override { return "force-dismount-before-suspend = yes\n"; }
};

TEST_F(ForcedBeforeSuspend, ABusyDiskIsForcedBeforeTheLockIsReleased)
{
    const TestImage busy = NewImage("busy.img", 3);
    Platform::ScopedFd held;
    ASSERT_NO_FATAL_FAILURE(MountBusy(busy, 'T', held));
    AtRelease release;
    logind->OnRelease([&] {
        release.busyHeld = Held('T');
        release.seen = true;
    });
    ASSERT_NO_FATAL_FAILURE(SleepUntilReleased(release));
    EXPECT_FALSE(release.busyHeld);
    EXPECT_NE(Log().find("(T:) is in use (status 0xC0000022) and stays mounted over the suspend: forcing it"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("(T:) was in use and was dismounted by force before sleeping"), std::string::npos) << Log();
    held.Reset();
}

class NoSuspendDismount : public SessionDismount {
protected:
    std::string Settings() const override { return "dismount-before-suspend = no\n"; }
};

TEST_F(NoSuspendDismount, TakesNoLockAndLeavesTheDisks)
{
    const TestImage image = CreateImage(root.Path() / "a.img", {.volumeBytes = 1u << 20, .seed = 4, .sparse = true});
    ASSERT_EQ(Mount(image, 'K'), STATUS_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return Log().find("watching systemd-logind") != std::string::npos; })) << Log();
    EXPECT_EQ(logind->LocksTaken(), 0);
    EXPECT_NE(Log().find("dismount before suspend off, at logout on"), std::string::npos) << Log();
    EXPECT_EQ(Dismount('K'), STATUS_SUCCESS);
}

TEST_F(SessionDismount, AUsersDisksGoWhenTheirLastSessionEndsNotBefore)
{
    fs::permissions(root.Path(), fs::perms(0755)); // the user reaches the socket in the private root
    TestUsers users;
    const auto user = users.Add("logout", true);
    if (!user)
        GTEST_SKIP() << "cannot make a test user: " << users.Problem();
    const TestImage userImage = NewImage("user.img", 5);
    ASSERT_EQ(::chown(userImage.path.c_str(), user->uid, user->gid), 0);
    const TestImage rootImage = NewImage("root.img", 6);
    ASSERT_EQ(Mount(rootImage, 'R'), STATUS_SUCCESS);
    {
        auto connection = ConnectAs(*user, daemon->ControlPath());
        ASSERT_TRUE(connection);
        const int fd = ::open(userImage.path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(connection->Request(IOCTL_QX_MOUNT, MountRequestFor(userImage, u'U', 0), 0, {fd}).status,
                  STATUS_SUCCESS);
        ::close(fd);
    }
    ASSERT_TRUE(Mounted('U'));
    logind->SetSessions({{"c1", user->uid, user->name}, {"c2", user->uid, user->name}});

    // One session of two ends: the disk stays.
    const std::string still = "user " + std::to_string(user->uid) + " still has a session";
    logind->EndSession("c1");
    ASSERT_TRUE(WaitUntil([&] { return Log().find(still) != std::string::npos; })) << Log();
    EXPECT_TRUE(Mounted('U'));

    // The last one ends: the user's disk goes, root's stays.
    const std::string gone = "user " + std::to_string(user->uid) + " has no session left: 1 of their disks dismounted";
    const auto endedAt = Clock::now();
    logind->EndSession("c2");
    ASSERT_TRUE(WaitUntil([&] { return Log().find(gone) != std::string::npos; })) << Log();
    std::printf("figure: the user's disk went %.2f s after their last session ended\n",
                SecondsSince(endedAt, Clock::now()));
    EXPECT_FALSE(Mounted('U'));
    EXPECT_TRUE(Mounted('R'));
    EXPECT_EQ(Dismount('R'), STATUS_SUCCESS);
}

// Without logind, or without a bus: the driver says so once, and serves as before.
class NoLogind : public SessionDismount {
protected:
    bool WithLogind() const override { return false; }
};

TEST_F(NoLogind, TheLogSaysSoOnceAtStart)
{
    ASSERT_TRUE(WaitUntil([&] { return Log().find("no systemd-logind on the system bus") != std::string::npos; }))
        << Log();
    EXPECT_EQ(CountOf(Log(), "no dismount before suspend or at logout"), 1u) << Log();
}

class NoBus : public SessionDismount {
protected:
    bool WithLogind() const override { return false; }
    std::string BusAddress() const override { return "unix:path=" + (root.Path() / "no-such-socket").string(); }
};

TEST_F(NoBus, TheLogSaysSoOnceAtStart)
{
    ASSERT_TRUE(WaitUntil([&] { return Log().find("no system bus (") != std::string::npos; })) << Log();
    EXPECT_EQ(CountOf(Log(), "no dismount before suspend or at logout"), 1u) << Log();
}

} // namespace
