// Drive letters end to end with the real quillon40 under a private root, as root with FUSE and
// loop devices: the letter's block device, file systems made on it and mounted for the letter at
// the next mount, data surviving remounts, a volume in use refusing a plain dismount, forced
// dismounts leaving a consistent file system, read-only mounts, preserved image times, letters in
// use, and a killed daemon's leftovers cleared by the next start.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "testing/DaemonClient.h"
#include "testing/TestImage.h"
#include "testing/VolumeTools.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

// 33,554,432 bytes, or 32 MiB.
constexpr std::uint64_t VOLUME_BYTES = 32u << 20;

// Waits for a condition the kernel reaches a moment after the request that causes it.
bool Eventually(const std::function<bool()>& condition)
{
    // 500 attempts with 10 ms between them give the kernel at least five seconds. The condition is
    // tested once more after the last sleep, so a change during that sleep still counts.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Looks at the path itself, so a link whose target is gone still counts as existing. Checks that a
// letter's link was removed depend on this.
bool Exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

std::vector<std::uint8_t> ReadAll(const fs::path& path)
{
    std::error_code ec;
    std::vector<std::uint8_t> bytes(fs::file_size(path, ec));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // A short read sets the stream's fail state. The partial bytes are dropped, so a comparison
    // with a non-empty pattern fails instead of matching by accident.
    if (ec || !in)
        bytes.clear();
    return bytes;
}

bool WriteAll(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Errors of the write stay in the stream's state, so this one result covers both the write and
    // the flush. The flush only hands the bytes to the kernel; tests that need them on the volume
    // call SyncFolder.
    return bool(out.flush());
}

// Gives each test its own root folder, a running daemon and a connected client. A skip or a fatal
// failure during SetUp keeps the test body from running, so the bodies can rely on the client.
class DriveLetters : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = FuseUnavailableReason())
            GTEST_SKIP() << "drive letters with the real daemon: " << *reason;
        if (auto reason = LoopUnavailableReason())
            GTEST_SKIP() << "drive letters on loop devices: " << *reason;
        StartDaemon();
    }

    // Also used to restart after a kill. The root stays the same, so the new daemon meets whatever
    // the previous one left there.
    void StartDaemon()
    {
        daemon = std::make_unique<Daemon>(root.Path());
        ASSERT_TRUE(daemon->Start(QUILLON40_PROGRAM));
        client = ConnectWhenAdmitted(daemon->ControlPath());
        ASSERT_TRUE(client);
    }

    TestImage NewImage(const std::string& name, std::uint32_t seed)
    {
        return CreateImage(root.Path() / name, {.volumeBytes = VOLUME_BYTES, .seed = seed, .sparse = true});
    }

    // Hands back the status instead of asserting it, because several tests expect a refusal.
    NTSTATUS Mount(const TestImage& image, char letter, std::uint32_t flags)
    {
        return client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, char16_t(letter), flags), 0).status;
    }

    // The id is looked up at each call, since a letter may get another slot at its next mount. A
    // letter without a disk yields 0xFFFFFFFF.
    NTSTATUS Dismount(char letter, bool force = false) { return client->Dismount(client->IdOf(letter), force); }

    fs::path Link(char letter) const { return daemon->Link(letter); }
    // Where the letter's file system appears: for B it is media/quillon/B under the root. Link, by
    // contrast, leads to the block device.
    fs::path Folder(char letter) const { return root.Path() / "media/quillon" / std::string(1, letter); }

    // Mounts the image, makes the file system on the letter's block device, dismounts.
    void MakeFileSystem(const TestImage& image, char letter, const std::string& mkfs)
    {
        ASSERT_EQ(Mount(image, letter, 0), STATUS_SUCCESS);
        // For ext4, -q keeps the output short and -F stops mkfs from asking for confirmation,
        // which nobody could answer here. mkfs.vfat gets only the device.
        const std::vector<std::string> command = mkfs == "mkfs.ext4"
                                                     ? std::vector<std::string>{mkfs, "-q", "-F", Link(letter).string()}
                                                     : std::vector<std::string>{mkfs, Link(letter).string()};
        const ProgramResult made = RunProgram(command);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        EXPECT_EQ(MountedType(Folder(letter)), ""); // made now, mounted from the next mount on
        ASSERT_EQ(Dismount(letter), STATUS_SUCCESS);
    }

    // The file system is unmounted behind the driver's back and checked on the letter's device.
    void ExpectCleanCheck(char letter)
    {
        // Only the file system is unmounted; the disk and its block device stay, so fsck has
        // something to read. The letter is still in use afterwards and the caller has to dismount
        // it.
        ASSERT_EQ(RunProgram({"umount", Folder(letter).string()}).exitCode, 0);
        // -f checks even a file system marked clean, and -n answers no to every repair, so the
        // check changes nothing. Exit code 0 means that no errors were found.
        const ProgramResult check = RunProgram({"fsck.ext4", "-n", "-f", Link(letter).string()});
        EXPECT_EQ(check.exitCode, 0) << check.output;
    }

    // Members are destroyed in reverse order: the client goes first, then the daemon, and the
    // folder they work in last.
    TempFolder root{"quillon-letters"};
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<ControlClient> client;
};

// One parameter set for the tests below. The name becomes part of the test's name, so it may hold
// only letters and digits.
struct FileSystemCase {
    const char* name;
    const char* mkfs;
    std::uint32_t flags;
    char letter;
};

class FileSystemsOnLetters : public DriveLetters, public ::testing::WithParamInterface<FileSystemCase> {};

TEST_P(FileSystemsOnLetters, AreMountedAtTheNextMountAndKeepTheirFiles)
{
    const FileSystemCase& c = GetParam();
    if (FindProgram(c.mkfs).empty())
        GTEST_SKIP() << c.mkfs << " is not installed";
    std::string expectedType = "ext4";
    if (std::string(c.mkfs) == "mkfs.vfat") {
        std::ifstream filesystems("/proc/filesystems");
        const std::string known{std::istreambuf_iterator<char>(filesystems), std::istreambuf_iterator<char>()};
        // Each line of /proc/filesystems has a tab before the type. Searching with the tab and the
        // line end matches the whole name, not a part of a longer one.
        expectedType = known.find("\tvfat\n") != std::string::npos ? "vfat" : "fuse.fusefat";
        if (expectedType != "vfat")
            GTEST_SKIP() << "the kernel has no vfat: fusefat mounts FAT read-only (the volume safety tests)";
    }
    const char letter = c.letter;
    const TestImage image = NewImage("fs.img", 7);

    // The image holds no file system yet, so this first round covers only the block device, the
    // link and their removal.
    ASSERT_EQ(Mount(image, letter, c.flags), STATUS_SUCCESS);
    EXPECT_TRUE(IsBlockDevice(Link(letter)));
    // The letter's link leads to a loop device, and that device must be backed by the daemon's
    // file for this very letter.
    EXPECT_EQ(FileBehindLink(Link(letter)), daemon->DiskFile(letter));
    ASSERT_EQ(Dismount(letter), STATUS_SUCCESS);
    EXPECT_FALSE(Exists(Link(letter)));
    EXPECT_TRUE(Eventually([&] { return LoopDevicesUnder(root.Path()).empty(); }));
    MakeFileSystem(image, letter, c.mkfs);

    ASSERT_EQ(Mount(image, letter, c.flags), STATUS_SUCCESS);
    ASSERT_EQ(MountedType(Folder(letter)), expectedType);
    const auto first = Pattern(3u << 20, 11);
    // 1 MiB and 123 bytes, which is 1,048,699: the file ends 123 bytes into a sector, so a partly
    // filled last block is covered too.
    const auto second = Pattern((1u << 20) + 123, 12);
    ASSERT_TRUE(WriteAll(Folder(letter) / "first.bin", first));
    ASSERT_TRUE(fs::create_directory(Folder(letter) / "sub"));
    ASSERT_TRUE(WriteAll(Folder(letter) / "sub/second.bin", second));
    EXPECT_TRUE(SyncFolder(Folder(letter)));
    ASSERT_EQ(Dismount(letter), STATUS_SUCCESS);
    EXPECT_EQ(MountedType(Folder(letter)), "");
    // The folder exists only while a file system is mounted on it, so the dismount has to remove
    // it as well.
    EXPECT_FALSE(Exists(Folder(letter)));

    ASSERT_EQ(Mount(image, letter, c.flags), STATUS_SUCCESS);
    ASSERT_EQ(MountedType(Folder(letter)), expectedType);
    // The file system was unmounted and mounted anew in between, so these bytes have made the way
    // into the image and back.
    EXPECT_TRUE(ReadAll(Folder(letter) / "first.bin") == first);
    EXPECT_TRUE(ReadAll(Folder(letter) / "sub/second.bin") == second);
    ASSERT_EQ(Dismount(letter), STATUS_SUCCESS);
    // The check runs fsck.ext4, so the FAT case leaves it out. It needs a mounted volume, hence
    // one more mount.
    if (std::string(c.mkfs) == "mkfs.ext4") {
        ASSERT_EQ(Mount(image, letter, c.flags), STATUS_SUCCESS);
        ExpectCleanCheck(letter);
        ASSERT_EQ(Dismount(letter), STATUS_SUCCESS);
    }
}

// The two ext4 cases differ in the mount manager flag and the letter, so a file system has to
// appear by either route.
INSTANTIATE_TEST_SUITE_P(Types, FileSystemsOnLetters,
                         ::testing::Values(FileSystemCase{"Ext4ThroughTheMountManager", "mkfs.ext4",
                                                          MOUNT_USE_MOUNT_MANAGER, 'L'},
                                           FileSystemCase{"Ext4OnAPlainLink", "mkfs.ext4", 0, 'M'},
                                           FileSystemCase{"Fat", "mkfs.vfat", MOUNT_USE_MOUNT_MANAGER, 'N'}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(DriveLetters, AVolumeInUseRefusesAPlainDismountAndAForcedOneLeavesAConsistentFileSystem)
{
    const TestImage image = NewImage("busy.img", 21);
    MakeFileSystem(image, 'B', "mkfs.ext4");
    ASSERT_EQ(Mount(image, 'B', MOUNT_USE_MOUNT_MANAGER), STATUS_SUCCESS);
    ASSERT_EQ(MountedType(Folder('B')), "ext4");
    ASSERT_TRUE(WriteAll(Folder('B') / "kept.bin", Pattern(1u << 20, 3)));
    // This descriptor stays open across both dismounts and is what makes the volume busy.
    const int held = ::open((Folder('B') / "held.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::write(held, "in use", 6), 6);

    // Without force: the lock's status; letter, file system and disk stay.
    EXPECT_EQ(Dismount('B'), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(IsBlockDevice(Link('B')));
    EXPECT_EQ(MountedType(Folder('B')), "ext4");
    EXPECT_EQ(client->IdOf('B'), 0u);
    // The refused dismount must not have half taken the volume down: the file opened before it
    // still accepts all 6 bytes.
    EXPECT_EQ(::write(held, " still", 6), 6);

    // With force: everything goes; the open file has lost its volume.
    EXPECT_EQ(Dismount('B', true), STATUS_SUCCESS);
    EXPECT_EQ(client->IdOf('B'), 0xFFFFFFFFu);
    EXPECT_FALSE(Exists(Link('B')));
    EXPECT_EQ(MountedType(Folder('B')), "");
    // The bytes written to this file can no longer reach a device, so fsync has to report an
    // error.
    EXPECT_NE(::fsync(held), 0);
    ::close(held);
    EXPECT_TRUE(Eventually([&] { return LoopDevicesUnder(root.Path()).empty(); }));

    // The next mount finds the file system consistent, with what was written before.
    ASSERT_EQ(Mount(image, 'B', 0), STATUS_SUCCESS);
    ASSERT_EQ(MountedType(Folder('B')), "ext4");
    // The test never synced kept.bin itself, so the comparison relies on its data having reached
    // the image by the end of the forced dismount.
    EXPECT_TRUE(ReadAll(Folder('B') / "kept.bin") == Pattern(1u << 20, 3));
    ExpectCleanCheck('B');
    EXPECT_EQ(Dismount('B'), STATUS_SUCCESS);
}

TEST_F(DriveLetters, ReadOnlyMountsChangeNoByteAndPreservedTimesSurviveWrites)
{
    const TestImage image = NewImage("times.img", 31);
    MakeFileSystem(image, 'R', "mkfs.ext4");
    ASSERT_EQ(Mount(image, 'R', 0), STATUS_SUCCESS);
    ASSERT_TRUE(WriteAll(Folder('R') / "note.txt", Pattern(4096, 5)));
    ASSERT_EQ(Dismount('R'), STATUS_SUCCESS);

    // A round last-write time that the 100 ns units of the driver's file times hold exactly.
    const timespec fixed[2] = {{1600000000, 0}, {1600000000, 0}};
    // Set after the dismount, because writing out the volume would have moved the time again.
    ASSERT_EQ(::utimensat(AT_FDCWD, image.path.c_str(), fixed, 0), 0);
    auto lastWrite = [&] {
        struct stat st {};
        ::stat(image.path.c_str(), &st);
        return st.st_mtim;
    };

    // Read-only: a read-only block device, a read-only file system, not one byte written.
    const auto before = ReadAll(image.path);
    ASSERT_EQ(Mount(image, 'R', MOUNT_READ_ONLY), STATUS_SUCCESS);
    const int device = ::open(Link('R').c_str(), O_RDWR | O_CLOEXEC);
    // Opening for writing is expected to work even on the read-only device; the refusal shows in
    // the flag and in the write below.
    ASSERT_GE(device, 0);
    int readOnly = 0;
    EXPECT_EQ(::ioctl(device, BLKROGET, &readOnly), 0);
    EXPECT_EQ(readOnly, 1);
    const std::vector<std::uint8_t> block(4096, 0xA5);
    EXPECT_EQ(::pwrite(device, block.data(), block.size(), 0), -1);
    ::close(device);
    EXPECT_TRUE(MountedReadOnly(Folder('R')));
    EXPECT_TRUE(ReadAll(Folder('R') / "note.txt") == Pattern(4096, 5));
    EXPECT_EQ(::open((Folder('R') / "new.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), -1);
    EXPECT_EQ(errno, EROFS);
    ASSERT_EQ(Dismount('R'), STATUS_SUCCESS);
    // Compares the whole image, so even a small update of the file system's own records during the
    // read-only mount would show.
    EXPECT_TRUE(ReadAll(image.path) == before);
    EXPECT_EQ(lastWrite().tv_sec, 1600000000);

    // Written through the file system: the time stays with MOUNT_PRESERVE_TIMESTAMP, moves without.
    for (const bool preserve : {true, false}) {
        SCOPED_TRACE(preserve);
        // The preserving round must come first. It needs the time still at 1600000000, and the
        // round without the flag moves it.
        ASSERT_EQ(Mount(image, 'R', preserve ? MOUNT_PRESERVE_TIMESTAMP : 0), STATUS_SUCCESS);
        ASSERT_FALSE(MountedReadOnly(Folder('R')));
        // The two rounds use different patterns, so the second one really changes the content of
        // new.bin.
        ASSERT_TRUE(WriteAll(Folder('R') / "new.bin", Pattern(1u << 20, preserve ? 6 : 7)));
        EXPECT_TRUE(SyncFolder(Folder('R')));
        ASSERT_EQ(Dismount('R'), STATUS_SUCCESS);
        // Read after the dismount, when the driver has finished with the image.
        const timespec after = lastWrite();
        if (preserve) {
            EXPECT_EQ(after.tv_sec, 1600000000);
            EXPECT_EQ(after.tv_nsec, 0);
        } else {
            EXPECT_NE(after.tv_sec, 1600000000);
        }
    }
}

TEST_F(DriveLetters, LettersInUseAreRefused)
{
    const TestImage first = NewImage("first.img", 41);
    const TestImage second = NewImage("second.img", 42);
    // An administrator's C: standing for a physical drive.
    fs::create_symlink("/", Link('C'));
    for (const std::uint32_t flags : {0u, std::uint32_t(MOUNT_USE_MOUNT_MANAGER)}) {
        EXPECT_EQ(Mount(first, 'C', flags), STATUS_OBJECT_NAME_COLLISION);
        ASSERT_EQ(Mount(first, 'D', flags), STATUS_SUCCESS);
        // Uses the second image on purpose: the first one is already held by the disk at D, so its
        // own lock could be the reason for a refusal.
        EXPECT_EQ(Mount(second, 'D', flags), STATUS_OBJECT_NAME_COLLISION);
        // Just the loop device of the first image: the refused mount has left none behind.
        EXPECT_EQ(LoopDevicesUnder(root.Path()).size(), 1u);
        ASSERT_EQ(Dismount('D'), STATUS_SUCCESS);
    }
    // The refused mounts must not have replaced or removed a link that the driver did not make.
    EXPECT_EQ(fs::read_symlink(Link('C')), "/");
    EXPECT_EQ(client->IdOf('C'), 0xFFFFFFFFu);
}

TEST_F(DriveLetters, AKilledDaemonsFileSystemLoopDeviceAndLinkAreClearedByTheNextStart)
{
    const TestImage image = NewImage("crash.img", 51);
    MakeFileSystem(image, 'K', "mkfs.ext4");
    ASSERT_EQ(Mount(image, 'K', MOUNT_USE_MOUNT_MANAGER), STATUS_SUCCESS);
    ASSERT_EQ(MountedType(Folder('K')), "ext4");
    ASSERT_TRUE(WriteAll(Folder('K') / "synced.bin", Pattern(2u << 20, 8)));
    EXPECT_TRUE(SyncFolder(Folder('K')));
    // Written after the sync, so data may still be on its way when the daemon dies. The test never
    // compares this file later; only the synced one has to survive.
    ASSERT_TRUE(WriteAll(Folder('K') / "unsynced.bin", Pattern(2u << 20, 9)));

    client.reset();
    daemon->Kill();
    daemon->KeepLeftovers();
    // These three checks show that the leftovers really exist. Without them the checks after the
    // restart could pass with nothing to clear.
    EXPECT_EQ(MountedType(Folder('K')), "ext4");
    EXPECT_TRUE(Exists(Link('K')));
    EXPECT_FALSE(LoopDevicesUnder(root.Path()).empty());

    // Destroys the old object before the new one is made. The assignment in StartDaemon alone
    // would construct the new Daemon first and destroy the old one afterwards.
    daemon.reset();
    StartDaemon();
    EXPECT_EQ(MountedType(Folder('K')), "");
    EXPECT_FALSE(Exists(Folder('K')));
    EXPECT_FALSE(Exists(Link('K')));
    EXPECT_TRUE(Eventually([&] { return LoopDevicesUnder(root.Path()).empty(); }));

    // Mounting the same image shows that nothing left from the killed daemon still holds it.
    ASSERT_EQ(Mount(image, 'K', MOUNT_USE_MOUNT_MANAGER), STATUS_SUCCESS);
    ASSERT_EQ(MountedType(Folder('K')), "ext4");
    EXPECT_TRUE(ReadAll(Folder('K') / "synced.bin") == Pattern(2u << 20, 8));
    // Mounting has already replayed the ext4 journal, so fsck judges the recovered state and not
    // the one at the moment of the kill.
    ExpectCleanCheck('K');
    EXPECT_EQ(Dismount('K'), STATUS_SUCCESS);
}

} // namespace
