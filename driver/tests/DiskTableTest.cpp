// Mount and dismount sequences, slots, letters, failed mounts leaving no trace, unload.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

#include "testing/DaemonClient.h"
#include "testing/DriverHarness.h"

namespace {

// "stem" + n + ".img", built by appending (GCC 12 at -O3 sees a false overlap in operator+ chains).
std::string ImageName(const char* stem, int n)
{
    std::string name(stem);
    name.append(std::to_string(n)).append(".img");
    return name;
}

using namespace DriverTest;
namespace fs = std::filesystem;

TEST(DiskTable, LowestFreeSlotIsReusedAndEachMountMakesItsLink)
{
    DriverHarness driver;
    TempFolder dir;
    std::vector<TestImage> images;
    // Four images for three slots: the last one stays unmounted until slot 0 is free again. The
    // seeds run from 1 to 4, so no two images are made from the same one.
    for (int i = 0; i < 4; ++i)
        images.push_back(CreateImage(dir.Path() / ImageName("i", i), {.seed = std::uint32_t(i + 1)}));
    ASSERT_EQ(driver.Mount(images[0], u'K'), STATUS_SUCCESS);
    ASSERT_EQ(driver.Mount(images[1], u'L'), STATUS_SUCCESS);
    ASSERT_EQ(driver.Mount(images[2], u'M', MOUNT_USE_MOUNT_MANAGER), STATUS_SUCCESS); // a point of the manager
    auto listing = driver.List();
    EXPECT_EQ(IdOf(listing, u'K'), 0u);
    EXPECT_EQ(IdOf(listing, u'L'), 1u);
    EXPECT_EQ(IdOf(listing, u'M'), 2u);
    // The target is compared as text, without following it. It ends in the letter, DiskM, although
    // the disk sits in slot 2.
    EXPECT_EQ(fs::read_symlink(driver.LinkPath('M')), driver.Root() / "run/quillon/Device/QXVirtualDisks/DiskM");

    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    // symlink_status looks at the link itself. A plain exists() follows it and also answers false
    // for a link whose target is gone, so a link left behind would go unnoticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(driver.LinkPath('K'))));
    ASSERT_EQ(driver.Mount(images[3], u'N'), STATUS_SUCCESS);
    listing = driver.List();
    // Slots 1 and 2 are still taken, so N gets the freed slot 0 and not the next unused one, 3.
    // The listing had to be fetched again, as the earlier one is from before the dismount.
    EXPECT_EQ(IdOf(listing, u'N'), 0u);
    EXPECT_EQ(driver.Count().mounted, 3u);
    for (std::uint32_t id : {0u, 1u, 2u}) {
        ASSERT_EQ(driver.Dismount(id), STATUS_SUCCESS);
        // The formula holds only when the ids are dismounted in ascending order, because id then
        // equals the number of disks already gone before this one. After id 0 two disks remain, 1
        // + 3 * 2 = 7 blocks; after id 1 it is 4; after id 2 only the slot array is left, 1.
        EXPECT_EQ(LiveQuil(), 1u + 3 * (2 - id)); // the slot array and 3 blocks per mounted disk
    }
    EXPECT_EQ(driver.Count().mounted, 0u);
}

TEST(DiskTable, LetterInUseIsACollisionBeforeTheSlotSearch)
{
    DriverHarness driver;
    TempFolder dir;
    const TestImage image = CreateImage(dir.Path() / "a.img", {});
    // An administrator's C: standing for a physical drive.
    fs::create_symlink("/", driver.LinkPath('C'));
    // The table is still empty here, so the collision can only come from the link that already
    // stands for the letter.
    EXPECT_EQ(driver.Mount(image, u'C'), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(driver.Count().mounted, 0u);
    EXPECT_EQ(driver.OpenDisk(u'C', STATUS_OBJECT_NAME_NOT_FOUND), nullptr);

    // Every letter taken, by disks of the driver or by others: every mount collides.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (letter != 'C' && letter != 'D')
            fs::create_symlink("/", driver.LinkPath(letter));
    ASSERT_EQ(driver.Mount(image, u'D'), STATUS_SUCCESS);
    // The range includes D, held by the driver's own disk, as well as the letters held by foreign
    // links. The image is already mounted too, yet the collision is expected and not a sharing
    // violation: the letter decides before the image does.
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter)
        EXPECT_EQ(driver.Mount(image, letter), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(driver.Count().mounted, 1u);
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
}

TEST(DiskTable, FailedMountsLeaveTheTableTheFilesAndThePoolUnchanged)
{
    DriverHarness driver;
    TempFolder dir;
    // Taken with the driver loaded and nothing mounted, so it contains what the driver itself
    // keeps. Each failed mount must come back to exactly this number.
    const std::size_t baseline = LiveQuil();
    const TestImage good = CreateImage(dir.Path() / "good.img", {});

    // The request is kept as finished bytes, so a case can carry values that no valid image would
    // produce. The text in what names the failing case in the test output.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> request;
        NTSTATUS status;
    };
    std::vector<Case> cases;
    TestImage missing = good;
    missing.path = dir.Path() / "missing.img";
    cases.push_back({"missing image", MountRequestFor(missing, u'E', 0), STATUS_OBJECT_NAME_NOT_FOUND});
    TestImage wrongKey = good;
    // Each altered image starts as a copy of the good one and differs in one respect, so the
    // status can be put down to that change. Here it is a single bit of the key.
    wrongKey.headerKey[0] ^= 1;
    cases.push_back({"wrong header key", MountRequestFor(wrongKey, u'E', 0), STATUS_WRONG_PASSWORD});
    TestImage wrongIv = good;
    wrongIv.headerIv[15] ^= 0x80;
    cases.push_back({"wrong header IV", MountRequestFor(wrongIv, u'E', 0), STATUS_WRONG_PASSWORD});
    TestImage wrongCipher = good;
    wrongCipher.params.cipher = 2;
    cases.push_back({"other cipher", MountRequestFor(wrongCipher, u'E', 0), STATUS_WRONG_PASSWORD});
    // Reusing the variable is fine because the request for cipher 2 was already built. An unknown
    // cipher is expected to look like a wrong key, whereas an unknown format, further down, is an
    // invalid parameter.
    wrongCipher.params.cipher = 3;
    cases.push_back({"unknown cipher", MountRequestFor(wrongCipher, u'E', 0), STATUS_WRONG_PASSWORD});
    TestImage wrongFormat = good;
    wrongFormat.params.format = QX_HEADER_FORMAT_V3;
    cases.push_back({"V4 image opened as V3", MountRequestFor(wrongFormat, u'E', 0), STATUS_WRONG_PASSWORD});
    wrongFormat.params.format = 3;
    cases.push_back({"format neither 1 nor 2", MountRequestFor(wrongFormat, u'E', 0), STATUS_INVALID_PARAMETER});

    TestImage tiny = CreateImage(dir.Path() / "tiny.img", {});
    // The image is created whole and then cut to 300 bytes, so the read of the 512-byte header
    // runs into the end of the file before any key matters.
    ASSERT_EQ(::truncate(tiny.path.c_str(), 300), 0);
    cases.push_back({"header shorter than 512 bytes", MountRequestFor(tiny, u'E', 0), STATUS_END_OF_FILE});
    TestImage empty = CreateImage(dir.Path() / "empty.img", {});
    ASSERT_EQ(::truncate(empty.path.c_str(), 0), 0);
    cases.push_back({"empty file", MountRequestFor(empty, u'E', 0), STATUS_END_OF_FILE});

    // From here to the image with its offset beyond the end, each request carries its image's own
    // key. The header can be decrypted, and the status comes from a value inside it.
    const TestImage unit = CreateImage(dir.Path() / "unit.img", {.unitSize = 4096});
    cases.push_back({"V4 unit size 4096", MountRequestFor(unit, u'E', 0), STATUS_NOT_SUPPORTED});
    const TestImage odd = CreateImage(dir.Path() / "odd.img", {.dataOffset = 1000});
    cases.push_back({"V4 data offset not a multiple of 512", MountRequestFor(odd, u'E', 0), STATUS_DISK_CORRUPT_ERROR});
    const TestImage zero = CreateImage(dir.Path() / "zero.img", {.dataOffset = 0});
    cases.push_back({"V4 data offset inside the header", MountRequestFor(zero, u'E', 0), STATUS_DISK_CORRUPT_ERROR});
    // 4096 is a multiple of 512 and lies past the header, so it passes the two rules above.
    // Cutting the file to 2048 bytes keeps the header whole and leaves only the offset out of
    // range.
    TestImage beyond = CreateImage(dir.Path() / "beyond.img", {.volumeBytes = 0, .dataOffset = 4096});
    ASSERT_EQ(::truncate(beyond.path.c_str(), 2048), 0);
    cases.push_back({"V4 data offset beyond the image", MountRequestFor(beyond, u'E', 0), STATUS_DISK_CORRUPT_ERROR});
    cases.push_back({"directory",
                     MountRequestForPath(NtPathOf(dir.Path()), 400, u'E', 0, 2, 1, good.headerKey, good.headerIv),
                     STATUS_FILE_IS_A_DIRECTORY});
    // The path names the good image; only the length of 1 is wrong, since one UTF-16 character
    // takes two bytes.
    cases.push_back({"path length below one character",
                     MountRequestForPath(NtPathOf(good.path), 1, u'E', 0, 2, 1, good.headerKey, good.headerIv),
                     STATUS_OBJECT_NAME_INVALID});
    cases.push_back({"not an NT path",
                     MountRequestForPath(u"/tmp/x.img", 40, u'E', 0, 2, 1, good.headerKey, good.headerIv),
                     STATUS_OBJECT_NAME_INVALID});
    cases.push_back(
        {"device flag on a plain file", MountRequestFor(good, u'E', MOUNT_DEVICE), STATUS_INVALID_DEVICE_REQUEST});

    // The cases share one loaded driver, so anything a failed mount left behind would also show in
    // the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(driver.Control(IOCTL_QX_MOUNT, c.request, 0).status, c.status);
        EXPECT_EQ(driver.Count().mounted, 0u);
        EXPECT_EQ(LiveQuil(), baseline);
        EXPECT_FALSE(fs::exists(fs::symlink_status(driver.LinkPath('E'))));
        EXPECT_EQ(driver.OpenDisk(u'E', STATUS_OBJECT_NAME_NOT_FOUND), nullptr);
    }
    // Nothing stays open: the image can be locked exclusively again.
    const int fd = ::open(good.path.c_str(), O_RDONLY);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    // The unaltered image still mounts, which shows that the failures came from the alterations.
    // The descriptor had to be closed first: its exclusive lock would make this mount a sharing
    // violation.
    ASSERT_EQ(driver.Mount(good, u'E'), STATUS_SUCCESS);
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
}

TEST(DiskTable, AnImageHeldElsewhereCannotBeMountedAndAMountedImageCannotBeShared)
{
    DriverHarness driver;
    TempFolder dir;
    const TestImage image = CreateImage(dir.Path() / "held.img", {});
    const int holder = ::open(image.path.c_str(), O_RDONLY);
    // A shared lock is enough to keep the driver out, because a mount needs the image for itself.
    ASSERT_EQ(::flock(holder, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(driver.Mount(image, u'H'), STATUS_SHARING_VIOLATION);
    EXPECT_EQ(driver.Count().mounted, 0u);
    ::close(holder);

    ASSERT_EQ(driver.Mount(image, u'H'), STATUS_SUCCESS);
    const int other = ::open(image.path.c_str(), O_RDONLY);
    // flock locks belong to the open file, not to the process, so this second open competes with
    // the driver even inside one process. Refusing a shared lock shows that the mount holds an
    // exclusive one.
    EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
}

TEST(DiskTable, ADiskWhoseLinkWentAwayCanStillBeDismounted)
{
    DriverHarness driver;
    TempFolder dir;
    const TestImage image = CreateImage(dir.Path() / "a.img", {});
    ASSERT_EQ(driver.Mount(image, u'G'), STATUS_SUCCESS);
    fs::remove(driver.LinkPath('G'));
    EXPECT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    EXPECT_EQ(driver.Count().mounted, 0u);
}

TEST(DiskTable, UnloadDismountsEverythingEvenDisksInUse)
{
    // Counted before the driver is loaded, so after the unload the slot array must be gone as well
    // as the disks' blocks.
    std::size_t before = LiveQuil();
    TempFolder dir;
    std::vector<TestImage> images;
    for (int i = 0; i < 3; ++i)
        images.push_back(CreateImage(dir.Path() / ImageName("u", i), {.seed = std::uint32_t(10 + i)}));
    Kernel::FileObject* inUse = nullptr;
    fs::path root;
    {
        DriverHarness driver;
        root = driver.Root();
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(driver.Mount(images[std::size_t(i)], char16_t(u'P' + i)), STATUS_SUCCESS);
        inUse = driver.OpenDisk(u'Q');
        ASSERT_NE(inUse, nullptr);
        driver.CloseControl();
        driver.Unload();
        EXPECT_EQ(LiveQuil(), before);
        for (char letter : {'P', 'Q', 'R'})
            EXPECT_FALSE(fs::exists(fs::symlink_status(driver.LinkPath(letter))));
        EXPECT_FALSE(fs::exists(root / "run/quillon/Device/QXVirtualDisks"));
        EXPECT_FALSE(fs::exists(root / "run/quillon/Device/QXDiskControl40"));
        // The control link may point at a device that has just been removed, so the link itself
        // has to be examined.
        EXPECT_FALSE(fs::exists(fs::symlink_status(root / "run/quillon/DosDevices/QXDiskControl40")));
        // The handle opened before the unload now meets an inactive disk.
        std::vector<std::uint8_t> buffer(512);
        // Starts at 7 so that the zero expected below must have been written by the failed read.
        std::uint64_t count = 7;
        EXPECT_EQ(Kernel::IoReadDevice(inUse, 0, buffer.data(), 512, &count), STATUS_INVALID_DEVICE_STATE);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(Kernel::IoCloseDevice(inUse), STATUS_INVALID_DEVICE_REQUEST);
    }
    for (const TestImage& image : images) {
        const int fd = ::open(image.path.c_str(), O_RDONLY);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
    }
}

TEST(DiskTable, AFreshLoadAfterAnUnloadStartsEmpty)
{
    for (int round = 0; round < 2; ++round) {
        DriverHarness driver;
        TempFolder dir;
        const TestImage image = CreateImage(dir.Path() / "r.img", {});
        ASSERT_EQ(driver.Mount(image, u'R'), STATUS_SUCCESS);
        EXPECT_EQ(driver.Count().mounted, 1u);
    }
    // Neither round dismounts its disk, so the end of each harness has to release it. The count is
    // absolute, not compared with a baseline.
    EXPECT_EQ(LiveQuil(), 0u);
}

// A program still holding the disk's file when the disk is dismounted by force: its release can
// only come after the disk's session has ended, so the session closes that open itself (a leak
// otherwise, which the sanitizer build reports).
TEST(DiskTable, ADiskFileHeldOpenAtAForcedDismountIsClosedWithItsSession)
{
    if (auto reason = FuseUnavailableReason())
        GTEST_SKIP() << "in-process FUSE host: " << *reason;
    DriverHarness driver(true);
    TempFolder dir;
    const TestImage image = CreateImage(dir.Path() / "j.img", {});
    ASSERT_EQ(driver.Mount(image, u'J'), STATUS_SUCCESS);
    const fs::path file = driver.Root() / "run/quillon/Device/QXVirtualDisks/DiskJ";
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::uint8_t sector[512];
    // A full sector read first proves that the descriptor works, so the failure after the dismount
    // is due to the dismount.
    EXPECT_EQ(::pread(fd, sector, sizeof sector, 0), ssize_t(sizeof sector));
    EXPECT_EQ(driver.Dismount(0, true), STATUS_SUCCESS);
    EXPECT_LT(::pread(fd, sector, sizeof sector, 0), 0); // the disk is gone
    ::close(fd);
    EXPECT_EQ(driver.Count().mounted, 0u);
}

} // namespace
