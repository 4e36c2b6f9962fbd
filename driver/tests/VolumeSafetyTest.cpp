// What keeps the data of a drive letter safe on the volume path, with the real quillon40 under a
// private root, as root with FUSE and loop devices: a plain dismount refused while the block
// device is still used elsewhere, failed final flushes reported, nested images dismounted inner
// first at the service's stop, FAT through a FUSE driver mounted read-only, and no discard
// advertised that would not be done.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "LetterFixture.h"
#include "testing/DaemonClient.h"
#include "testing/FailingStorage.h"
#include "testing/TestImage.h"
#include "testing/VolumeTools.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

constexpr std::uint64_t VOLUME_BYTES = 32u << 20;

bool Exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return bool(out.flush());
}

// The sysfs folder of the block device a path names ("/sys/block/loop3").
fs::path SysfsOf(const fs::path& device)
{
    std::error_code ec;
    return fs::path("/sys/block") / fs::canonical(device, ec).filename();
}

class VolumeSafety : public LetterFixture {
protected:
    // SIGTERM, as the service's stop: the exit status.
    int StopDaemon()
    {
        client.reset();
        return daemon->Stop();
    }

    TestImage NewImage(const fs::path& path, std::uint32_t seed, std::uint64_t volumeBytes = VOLUME_BYTES)
    {
        return CreateImage(path, {.volumeBytes = volumeBytes, .seed = seed, .sparse = true});
    }

    // The file system is unmounted behind the driver's back and checked on the letter's device.
    void ExpectCleanCheck(char letter)
    {
        ASSERT_EQ(RunProgram({"umount", Folder(letter).string()}).exitCode, 0);
        const ProgramResult check = RunProgram({"fsck.ext4", "-n", "-f", Link(letter).string()});
        EXPECT_EQ(check.exitCode, 0) << check.output;
    }
};

// Something that uses a letter's volume besides its file system at the letter's folder.
enum class Holder {
    SecondMount,
    BindMount,
    OpenDescriptor,
    OtherNamespace,
    OpenFileWithoutTheLink,
    DiskFileOpen,
    LoopOnTheDevice,
    DiskOnTheDiskFile,
    FatBoundElsewhere,
};

struct HolderCase {
    const char* name;
    Holder holder;
    char letter;
};

// A child process that runs the action, reports through the pipe and waits to be killed.
pid_t HoldingChild(const std::function<bool()>& action)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const char answer = action() ? 1 : 0;
        (void)!::write(ready[1], &answer, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    const bool held = pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 1;
    ::close(ready[0]);
    if (pid > 0 && !held) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// True when the folder's entries can be listed (a FUSE mount whose driver is gone cannot).
bool Listable(const fs::path& folder)
{
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec;
}

// A plain dismount is refused while the letter's volume is used elsewhere (the other user's
// writes would be lost), and the refusal changes nothing: the disk stays listed, its file system
// mounted and writable, the other user's view alive; a forced one goes on.
TEST_F(VolumeSafety, APlainDismountIsRefusedWhileTheVolumeIsUsedElsewhere)
{
    const bool fatThroughFuse = ReadText("/proc/filesystems").find("\tvfat\n") == std::string::npos &&
                                !FindProgram("fusefat").empty() && !FindProgram("mkfs.vfat").empty();
    const HolderCase cases[] = {
        {"a second mount of the device", Holder::SecondMount, 'S'},
        {"a bind mount of the letter's folder", Holder::BindMount, 'B'},
        {"a process holding the device open", Holder::OpenDescriptor, 'O'},
        {"a mount namespace holding the file system", Holder::OtherNamespace, 'N'},
        {"a file open on the volume and the letter's link removed", Holder::OpenFileWithoutTheLink, 'R'},
        {"a process holding the disk's file open", Holder::DiskFileOpen, 'D'},
        {"a loop device over the letter's device", Holder::LoopOnTheDevice, 'L'},
        {"another disk whose image is this disk's file", Holder::DiskOnTheDiskFile, 'Q'},
        {"FAT served by fusefat, bound elsewhere", Holder::FatBoundElsewhere, 'F'},
    };
    std::uint32_t seed = 100;
    for (const HolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool fat = c.holder == Holder::FatBoundElsewhere;
        if (fat && !fatThroughFuse)
            continue; // FAT is the kernel's here, or fusefat is missing: nothing of its own to hold
        const char letter = c.letter;
        const TestImage image = NewImage(root.Path() / (std::string(1, letter) + ".img"), ++seed);
        if (fat) {
            ASSERT_EQ(Mount(image, letter), STATUS_SUCCESS);
            ASSERT_EQ(RunProgram({"mkfs.vfat", Link(letter).string()}).exitCode, 0);
            ASSERT_EQ(Dismount(letter), STATUS_SUCCESS);
            ASSERT_EQ(Mount(image, letter), STATUS_SUCCESS);
            ASSERT_EQ(MountedType(Folder(letter)), "fuse.fusefat");
        } else {
            MakeExt4(image, letter);
            MountExt4(image, letter);
            ASSERT_TRUE(WriteText(Folder(letter) / "before.txt", "before"));
        }
        const fs::path device = fs::canonical(Link(letter));
        const fs::path elsewhere = root.Path() / (std::string("elsewhere-") + letter);
        fs::create_directory(elsewhere);

        pid_t child = -1;
        int openFile = -1;
        std::string stackedLoop;
        bool innerDisk = false;
        switch (c.holder) {
        case Holder::SecondMount:
            ASSERT_EQ(::mount(device.c_str(), elsewhere.c_str(), "ext4", 0, nullptr), 0) << std::strerror(errno);
            break;
        case Holder::BindMount:
        case Holder::FatBoundElsewhere:
            ASSERT_EQ(::mount(Folder(letter).c_str(), elsewhere.c_str(), nullptr, MS_BIND, nullptr), 0);
            break;
        case Holder::OpenDescriptor:
            child = HoldingChild([&] { return ::open(device.c_str(), O_RDWR) >= 0; });
            ASSERT_GT(child, 0);
            break;
        case Holder::OtherNamespace:
            child = HoldingChild([] {
                return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            });
            ASSERT_GT(child, 0);
            break;
        case Holder::OpenFileWithoutTheLink:
            openFile = ::open((Folder(letter) / "open.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(openFile, 0);
            ASSERT_TRUE(fs::remove(Link(letter)));
            break;
        case Holder::DiskFileOpen: {
            const fs::path diskFile = daemon->DiskFile(letter);
            child = HoldingChild([&] { return ::open(diskFile.c_str(), O_RDWR) >= 0; });
            ASSERT_GT(child, 0);
            break;
        }
        case Holder::LoopOnTheDevice: {
            const ProgramResult attached = RunProgram({"losetup", "-f", "--show", device.string()});
            ASSERT_EQ(attached.exitCode, 0) << attached.output;
            stackedLoop = attached.output.substr(0, attached.output.find('\n'));
            break;
        }
        case Holder::DiskOnTheDiskFile: {
            // The inner image's header in the first sector of this disk, which ext4 leaves free,
            // written through the disk's file (the kernel keeps writers off a mounted device).
            TestImage inner = NewImage(root.Path() / "inner.img", 900, 1u << 20);
            const int outer = ::open(daemon->DiskFile(letter).c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(outer, 0);
            const auto header = ReadFileBytes(inner.path, 0, 512);
            EXPECT_EQ(::pwrite(outer, header.data(), header.size(), 0), ssize_t(header.size()));
            EXPECT_EQ(::fsync(outer), 0);
            ::close(outer);
            inner.path = daemon->DiskFile(letter);
            ASSERT_EQ(Mount(inner, 'I'), STATUS_SUCCESS);
            innerDisk = true;
            break;
        }
        }

        EXPECT_EQ(Dismount(letter), STATUS_ACCESS_DENIED);
        EXPECT_NE(client->IdOf(letter), 0xFFFFFFFFu);
        EXPECT_TRUE(IsBlockDevice(device));
        if (fat) {
            EXPECT_EQ(MountedType(Folder(letter)), "fuse.fusefat");
            // The driver outlives the time a dismount gives it to end: the other view stays alive.
            std::this_thread::sleep_for(std::chrono::seconds(11));
            EXPECT_TRUE(Listable(elsewhere));
            EXPECT_TRUE(Listable(Folder(letter)));
        } else {
            EXPECT_EQ(MountedType(Folder(letter)), "ext4");
            EXPECT_EQ(ReadText(Folder(letter) / "before.txt"), "before");
            EXPECT_TRUE(WriteText(Folder(letter) / "after.txt", "after"));
            EXPECT_TRUE(SyncFolder(Folder(letter)));
        }
        if (innerDisk) {
            EXPECT_NE(client->IdOf('I'), 0xFFFFFFFFu);
            EXPECT_EQ(Dismount('I'), STATUS_SUCCESS);
        }
        EXPECT_EQ(Dismount(letter, true), STATUS_SUCCESS);
        EXPECT_EQ(client->IdOf(letter), 0xFFFFFFFFu);
        EXPECT_FALSE(Exists(Link(letter)));

        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (openFile >= 0)
            ::close(openFile);
        if (!stackedLoop.empty())
            RunProgram({"losetup", "-d", stackedLoop});
        ::umount2(elsewhere.c_str(), MNT_DETACH);
    }
}

// While a dismount is refused, a program that creates files by name in the letter's folder
// writes every one of them into the disk, never into the bare folder underneath; and the folder
// is closed to everyone but root while nothing is mounted on it.
TEST_F(VolumeSafety, ARefusedDismountNeverLeavesTheFolderBare)
{
    const TestImage image = NewImage(root.Path() / "race.img", 77);
    MakeExt4(image, 'W');
    MountExt4(image, 'W');
    const fs::path elsewhere = root.Path() / "second-W";
    fs::create_directory(elsewhere);
    ASSERT_EQ(::mount(fs::canonical(Link('W')).c_str(), elsewhere.c_str(), "ext4", 0, nullptr), 0);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done.load(); ++i) {
            WriteText(Folder('W') / ("file-" + std::to_string(i % 1000)), "x");
            std::this_thread::yield();
        }
    });
    int refused = 0;
    for (int round = 0; round < 50; ++round)
        refused += Dismount('W') == STATUS_ACCESS_DENIED;
    done.store(true);
    writer.join();

    EXPECT_EQ(refused, 50);
    EXPECT_EQ(MountedType(Folder('W')), "ext4");
    ASSERT_EQ(::umount2(elsewhere.c_str(), 0), 0);
    ASSERT_EQ(Dismount('W'), STATUS_SUCCESS);
    // What is left of the folder is empty (or gone with the dismount).
    std::error_code ec;
    EXPECT_TRUE(!Exists(Folder('W')) || fs::is_empty(Folder('W'), ec));

    // Mounted again, the folder under the mount point had mode 0 while it was bare.
    ASSERT_EQ(Mount(image, 'W'), STATUS_SUCCESS);
    struct stat underneath {};
    ASSERT_EQ(::umount2(Folder('W').c_str(), MNT_DETACH), 0);
    ASSERT_EQ(::stat(Folder('W').c_str(), &underneath), 0);
    EXPECT_EQ(underneath.st_mode & 07777, 0u);
    EXPECT_EQ(Dismount('W', true), STATUS_SUCCESS);
}

// A folder of the state swapped for a link after the daemon started cannot redirect a mount or
// an unmount: the decrypted file system is mounted nowhere but under the real folders, and the
// reason is recorded for the managers.
TEST_F(VolumeSafety, FoldersSwappedAfterTheStartRedirectNoMount)
{
    const TestImage image = NewImage(root.Path() / "swap.img", 81);
    MakeExt4(image, 'X');
    const fs::path media = root.Path() / "media", moved = root.Path() / "media-moved", decoy = root.Path() / "decoy";
    fs::create_directories(decoy / "quillon/X");
    fs::create_directories(media / "quillon");
    const auto swapMedia = [&] {
        fs::rename(media, moved);
        fs::create_directory_symlink(decoy, media);
    };
    const auto restoreMedia = [&] {
        fs::remove(media);
        fs::rename(moved, media);
    };
    const auto problem = [&] { return ReadText(root.Path() / "run/quillon/Volumes/X"); };

    {
        SCOPED_TRACE("media/ replaced by a link before the mount");
        swapMedia();
        ASSERT_EQ(Mount(image, 'X'), STATUS_SUCCESS);
        EXPECT_EQ(MountedType(decoy / "quillon/X"), "");
        EXPECT_NE(problem().find("a symbolic link"), std::string::npos) << problem();
        EXPECT_EQ(Dismount('X'), STATUS_SUCCESS);
        EXPECT_FALSE(Exists(root.Path() / "run/quillon/Volumes/X"));
        restoreMedia();
    }
    {
        SCOPED_TRACE("the letter's folder replaced by a link");
        fs::create_directory_symlink(decoy / "quillon/X", Folder('X'));
        ASSERT_EQ(Mount(image, 'X'), STATUS_SUCCESS);
        EXPECT_EQ(MountedType(decoy / "quillon/X"), "");
        EXPECT_NE(problem().find("is not a folder"), std::string::npos) << problem();
        EXPECT_EQ(Dismount('X'), STATUS_SUCCESS);
        fs::remove(Folder('X'));
    }
    {
        SCOPED_TRACE("media/ replaced by a link while mounted");
        MountExt4(image, 'X');
        swapMedia();
        ASSERT_EQ(::mount("tmpfs", (decoy / "quillon/X").c_str(), "tmpfs", 0, "size=64k"), 0);
        EXPECT_EQ(Dismount('X'), STATUS_SUCCESS);
        EXPECT_EQ(MountedType(decoy / "quillon/X"), "tmpfs");
        EXPECT_EQ(MountedType(moved / "quillon/X"), "");
        ::umount2((decoy / "quillon/X").c_str(), MNT_DETACH);
        restoreMedia();
    }
}

// The service's stop dismounts images stored on another disk's volume before that disk, whatever
// their slots: here one inner image is in a lower slot than the outer disk and one in a higher.
TEST_F(VolumeSafety, StoppingTheServiceDismountsInnerImagesBeforeTheVolumeTheyAreOn)
{
    const TestImage outer = NewImage(root.Path() / "outer.img", 61);
    const TestImage placeholder = NewImage(root.Path() / "placeholder.img", 62);
    MakeExt4(outer, 'O');
    ASSERT_EQ(Mount(placeholder, 'P'), STATUS_SUCCESS);
    MountExt4(outer, 'O');
    ASSERT_EQ(Dismount('P'), STATUS_SUCCESS);
    const TestImage lower = NewImage(Folder('O') / "lower.img", 63, 8u << 20);
    const TestImage higher = NewImage(Folder('O') / "higher.img", 64, 8u << 20);
    MakeExt4(lower, 'L');
    MountExt4(lower, 'L');
    MakeExt4(higher, 'H');
    MountExt4(higher, 'H');
    ASSERT_LT(client->IdOf('L'), client->IdOf('O'));
    ASSERT_GT(client->IdOf('H'), client->IdOf('O'));

    // Small writes: one synced, one left to the dismount.
    for (const char inner : {'L', 'H'}) {
        ASSERT_TRUE(WriteText(Folder(inner) / "synced.txt", std::string(4096, inner)));
        ASSERT_TRUE(SyncFolder(Folder(inner)));
        ASSERT_TRUE(WriteText(Folder(inner) / "unsynced.txt", std::string(2048, char(inner + 1))));
    }
    ASSERT_EQ(StopDaemon(), 0);

    StartDaemon();
    MountExt4(outer, 'O');
    MountExt4(lower, 'L');
    MountExt4(higher, 'H');
    for (const char inner : {'L', 'H'}) {
        SCOPED_TRACE(inner);
        EXPECT_EQ(ReadText(Folder(inner) / "synced.txt"), std::string(4096, inner));
        EXPECT_EQ(ReadText(Folder(inner) / "unsynced.txt"), std::string(2048, char(inner + 1)));
        ExpectCleanCheck(inner);
        EXPECT_EQ(Dismount(inner), STATUS_SUCCESS);
    }
    ExpectCleanCheck('O');
    EXPECT_EQ(Dismount('O'), STATUS_SUCCESS);
}

// Writes that the image's storage loses are reported by the dismount (the disk is released all
// the same): here writes wait in the letter's block device cache until the dismount flushes it,
// and the image's file system has no room for them.
TEST_F(VolumeSafety, ADismountWhoseBlockDeviceCannotBeFlushedReportsAnIoError)
{
    SmallTmpfs host(root.Path() / "host", 4u << 20);
    if (!host.Ready())
        GTEST_SKIP() << host.Problem();
    const TestImage image = NewImage(root.Path() / "host/full.img", 71);
    ASSERT_EQ(Mount(image, 'E'), STATUS_SUCCESS);
    // Buffered writes: they wait in the block device's cache until the dismount flushes it.
    const int device = ::open(Link('E').c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    const auto bytes = Pattern(8u << 20, 5);
    EXPECT_EQ(::pwrite(device, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    ::close(device);

    EXPECT_EQ(Dismount('E'), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(client->IdOf('E'), 0xFFFFFFFFu);
    EXPECT_FALSE(Exists(Link('E')));
    EXPECT_NE(ReadText(root.Path() / "quillon40.log").find("data may be lost"), std::string::npos);
}

// FAT without a kernel driver is served by fusefat, whose writing is experimental: read-only, and
// the daemon says why.
TEST_F(VolumeSafety, FatWithoutAKernelDriverIsMountedReadOnly)
{
    if (ReadText("/proc/filesystems").find("\tvfat\n") != std::string::npos)
        GTEST_SKIP() << "the kernel has vfat: FAT is mounted by the kernel, writable";
    if (FindProgram("fusefat").empty() || FindProgram("mkfs.vfat").empty())
        GTEST_SKIP() << "fusefat or mkfs.vfat is not installed";
    const TestImage image = NewImage(root.Path() / "fat.img", 9);
    ASSERT_EQ(Mount(image, 'F'), STATUS_SUCCESS);
    const ProgramResult made = RunProgram({"mkfs.vfat", Link('F').string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_EQ(Dismount('F'), STATUS_SUCCESS);

    ASSERT_EQ(Mount(image, 'F'), STATUS_SUCCESS);
    ASSERT_EQ(MountedType(Folder('F')), "fuse.fusefat");
    EXPECT_TRUE(MountedReadOnly(Folder('F')));
    EXPECT_EQ(::open((Folder('F') / "new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_NE(ReadText(root.Path() / "quillon40.log")
                  .find("the vfat file system of F: is mounted read-only: the kernel has no driver for it"),
              std::string::npos);
    EXPECT_EQ(Dismount('F'), STATUS_SUCCESS);
}

// Discard is not advertised: the loop device would pass it to a disk file that cannot punch holes,
// and serving it by punching holes in the image would show which sectors are free.
TEST_F(VolumeSafety, TheLettersBlockDeviceAdvertisesNoDiscard)
{
    const TestImage image = NewImage(root.Path() / "trim.img", 3);
    ASSERT_EQ(Mount(image, 'T'), STATUS_SUCCESS);
    EXPECT_EQ(ReadText(SysfsOf(Link('T')) / "queue/discard_max_bytes"), "0\n");
    const int device = ::open(Link('T').c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    std::uint64_t range[2] = {0, 1u << 20};
    EXPECT_NE(::ioctl(device, BLKDISCARD, range), 0);
    EXPECT_EQ(errno, EOPNOTSUPP);
    ::close(device);
    ASSERT_EQ(Dismount('T'), STATUS_SUCCESS);

    if (FindProgram("fstrim").empty())
        return;
    MakeExt4(image, 'T');
    MountExt4(image, 'T');
    const ProgramResult trimmed = RunProgram({"fstrim", "-v", Folder('T').string()});
    EXPECT_NE(trimmed.exitCode, 0) << trimmed.output;
    EXPECT_NE(trimmed.output.find("not supported"), std::string::npos) << trimmed.output;
    EXPECT_EQ(Dismount('T'), STATUS_SUCCESS);
}

} // namespace
