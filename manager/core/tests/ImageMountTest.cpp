// Mounting, listing and dismounting against the driver's own program in a private QUILLON_ROOT.
#include "manager/core/ImageMount.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "ControlProtocol.h"
#include "manager/core/ImageCreation.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/VolumeNotification.h"
#include "platform/system/ServiceManager.h"
#include "platform/system/WinApiException.h"
#include "testing/DriverAvailability.h"
#include "testing/ServiceTestSupport.h"
#include "testing/TempFolder.h"
#include "testing/TestRandom.h"

using namespace Platform;
namespace fs = std::filesystem;

namespace {

const std::uint8_t PASSWORD[] = "mount me";
// Without the literal's terminating zero: 8 bytes.
constexpr std::uint32_t PASSWORD_LENGTH = sizeof PASSWORD - 1;

TEST(MountRequest, TenCharacterPath)
{
    const MountRequestBuffer request(u"/tmp/a.img", u'd', MOUNT_READ_ONLY | MOUNT_PRESERVE_TIMESTAMP);
    // The fixed part is 64 bytes. The path area holds the 4-character prefix, 10 path characters
    // and 3 zeros, 17 units of 2 bytes: 64 + 34 = 98.
    ASSERT_EQ(request.size(), 98u);
    MountRequest head;
    std::memcpy(&head, request.data(), sizeof head);
    // Packed fields are copied out before they are compared.
    const std::uint32_t flags = head.flags, pathLength = head.pathLength, format = head.headerFormat;
    const std::uint16_t letter = head.driveLetter, cipher = head.cipher;
    EXPECT_EQ(flags, MOUNT_READ_ONLY | MOUNT_PRESERVE_TIMESTAMP);
    // The letter was given in lower case; the request carries it in upper case.
    EXPECT_EQ(letter, u'D');
    // Counted in bytes, and covering two of the three zeros: (4 + 10 + 2) * 2 = 32.
    EXPECT_EQ(pathLength, 32u);
    EXPECT_EQ(format, 0u);
    EXPECT_EQ(cipher, 0u);
    // Both strings are built with an explicit length, since the zeros at the end are part of what
    // is compared.
    const std::u16string area(reinterpret_cast<const char16_t*>(request.data() + 64), 17);
    EXPECT_EQ(area, std::u16string(u"\\??\\/tmp/a.img\0\0\0", 17));
}

TEST(VolumeBroadcast, UnitMaskOfTheLetter)
{
    // Bit 0 is A, so D is 1 << 3 = 8 and Z is 1 << 25.
    EXPECT_EQ(VolumeBroadcastRecord(u'D').unitMask, 8u);
    EXPECT_EQ(VolumeBroadcastRecord(u'Z').unitMask, 0x2000000u);
    const DevBroadcastVolume record = VolumeBroadcastRecord(u'A');
    EXPECT_EQ(record.size, 20u);
    EXPECT_EQ(record.deviceType, 2u);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(record.flags, 0u);
}

// Collects the notifications of one test.
class Notifications {
public:
    Notifications()
    {
        // The hook captures this object, so the object must not move and must outlive the hook. It
        // records only what is sent after construction, so where a test creates it decides which
        // events it sees.
        SetVolumeNotificationHook([this](const VolumeNotification& n) {
            std::lock_guard guard(lock_);
            seen_.push_back(n);
        });
    }
    // Removing the hook here, before the members are destroyed, keeps a later notification from
    // reaching a dead object.
    ~Notifications() { SetVolumeNotificationHook(nullptr); }
    std::vector<VolumeNotification> Take()
    {
        std::lock_guard guard(lock_);
        // Taking also empties the list, so the next call returns just what came in since.
        return std::exchange(seen_, {});
    }

private:
    std::mutex lock_;
    std::vector<VolumeNotification> seen_;
};

// Expects a shell change followed by a device broadcast for the same letter, starting at index
// `at`. The assertion on the size leaves this helper alone, not the calling test, which is why
// callers check the count themselves.
void ExpectPair(const std::vector<VolumeNotification>& seen, std::size_t at, std::uint32_t shell, std::uint32_t device,
                char16_t letter)
{
    ASSERT_GE(seen.size(), at + 2);
    EXPECT_EQ(seen[at].kind, VolumeNotification::Kind::ShellChange);
    EXPECT_EQ(seen[at].event, shell);
    EXPECT_EQ(seen[at].item, std::u16string{letter} + u":\\");
    EXPECT_EQ(seen[at + 1].kind, VolumeNotification::Kind::DeviceBroadcast);
    EXPECT_EQ(seen[at + 1].event, device);
    EXPECT_EQ(seen[at + 1].volume.unitMask, 1u << (letter - u'A'));
}

class MountDaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string driver;
#ifdef QUILLON40_PROGRAM
        driver = QUILLON40_PROGRAM;
#endif
        // Comes before anything is registered. Without a configured program the path is empty, and
        // the availability check decides on that too.
        if (auto reason = QuillonTest::DriverUnavailableReason(driver))
            GTEST_SKIP() << *reason;
        ServiceManager manager("", SC_MANAGER_ALL_ACCESS);
        ServiceConfig config;
        // The service is registered under the name that StartDriverService and TearDown use to
        // find it.
        config.name = QX_DRIVER_SERVICE_NAME;
        config.imagePath = driver;
        ASSERT_TRUE(manager.CreateService(config, SERVICE_ALL_ACCESS)) << std::strerror(errno);
        ASSERT_TRUE(StartDriverService());
        control = OpenDriverControl();
        ASSERT_TRUE(control) << "the driver's control device did not open";
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp skipped or failed, so the control may never
        // have been opened.
        if (control)
            for (const auto& image : ListMountedImages(*control))
                try {
                    // Forced, so that a volume still in use does not stay mounted. A failure is
                    // swallowed so that the remaining disks get their turn.
                    UnmountImage(*control, image.diskId, true);
                } catch (const std::exception&) {
                }
        // The control device is closed before the driver is asked to stop.
        control.reset();
        ServiceManager manager("", SC_MANAGER_ALL_ACCESS);
        if (Service service = manager.OpenService(QX_DRIVER_SERVICE_NAME, SERVICE_STOP))
            service.Control(SERVICE_CONTROL_STOP);
    }

    fs::path NewImage(const std::string& name, std::uint64_t size = 1 << 20)
    {
        // The length of the name seeds the generator, so names of different length give images
        // with different header material. The quick format keeps large images cheap.
        ManagerTest::SequenceGenerator generator(static_cast<std::uint8_t>(name.size()));
        const fs::path path = images / name;
        CreateImage(generator, path, size, 1, PASSWORD, PASSWORD_LENGTH, false, [](double) { return true; });
        return path;
    }

    ServiceTest::TempRoot root;
    // ScopedRoot needs the path of root, so it is declared after it. Destruction runs in reverse:
    // the control goes first and the root folder last.
    ServiceTest::ScopedRoot scopedRoot{root.Path()};
    QuillonTest::TempFolder images;
    std::shared_ptr<QXDriverControl> control;
};

TEST_F(MountDaemonTest, ListsNoneOneAndTwoDisks)
{
    Notifications notifications;
    EXPECT_TRUE(ListMountedImages(*control).empty());

    const fs::path first = NewImage("first.img");
    MountImage(PASSWORD, PASSWORD_LENGTH, first, *control, u'm', 0);
    auto seen = notifications.Take();
    ASSERT_EQ(seen.size(), 2u);
    ExpectPair(seen, 0, SHCNE_DRIVEADD, DBT_DEVICEARRIVAL, u'M');

    auto list = ListMountedImages(*control);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].driveLetter, u'M');
    // The listed size is that of the whole image file, header included: 1049600 bytes for 1 MiB of
    // data.
    EXPECT_EQ(list[0].size, fs::file_size(first));
    EXPECT_EQ(list[0].path, "\\??\\" + first.string());

    const fs::path second = NewImage("second image with a longer name.img", 2 << 20);
    MountImage(PASSWORD, PASSWORD_LENGTH, second, *control, u'N', MOUNT_READ_ONLY);
    list = ListMountedImages(*control);
    ASSERT_EQ(list.size(), 2u);
    // Disks are listed in the order they were mounted, and the tests below rely on that when they
    // pick entries by index.
    EXPECT_EQ(list[0].path, "\\??\\" + first.string());
    EXPECT_EQ(list[1].path, "\\??\\" + second.string());
    EXPECT_EQ(list[1].driveLetter, u'N');
    EXPECT_EQ(list[1].size, fs::file_size(second));
    EXPECT_NE(list[0].diskId, list[1].diskId);
}

// Each disk's owner is listed (root's disks as uid 0); a file system is made on a disk without one
// and never over one, nor on a read-only disk.
TEST_F(MountDaemonTest, OwnersAndFileSystemMaking)
{
    EXPECT_TRUE(control->ListOwners().empty());
    MountImage(PASSWORD, PASSWORD_LENGTH, NewImage("blank.img", 8 << 20), *control, u'O', 0);
    MountImage(PASSWORD, PASSWORD_LENGTH, NewImage("read-only.img", 8 << 20), *control, u'R', MOUNT_READ_ONLY);
    const auto list = ListMountedImages(*control);
    ASSERT_EQ(list.size(), 2u);
    const std::vector<DiskOwner> owners = control->ListOwners();
    ASSERT_EQ(owners.size(), 2u);
    for (std::size_t i = 0; i < owners.size(); ++i) {
        // The owner list runs parallel to the image list, matched here index by index through the
        // disk id.
        EXPECT_EQ(owners[i].diskId, static_cast<std::uint32_t>(list[i].diskId));
        EXPECT_EQ(owners[i].uid, 0u);
    }

    const auto writable = static_cast<std::uint32_t>(list[0].diskId);
    ASSERT_NO_THROW(control->MakeFileSystem(writable, QX_FILESYSTEM_EXT4));
    // Turns the outcome into a number: the error code of the exception, or 0 if the file system
    // was made.
    const auto refusal = [&](std::uint32_t diskId, std::uint32_t kind) {
        try {
            control->MakeFileSystem(diskId, kind);
        } catch (const winapi_exception& error) {
            return static_cast<int>(error.code());
        }
        return 0;
    };
    EXPECT_EQ(refusal(writable, QX_FILESYSTEM_FAT), EEXIST); // never over a file system
    // Just some error is required here; which code a read-only disk gives is left open.
    EXPECT_NE(refusal(static_cast<std::uint32_t>(list[1].diskId), QX_FILESYSTEM_EXT4), 0);
}

TEST_F(MountDaemonTest, RefusalsBeforeTheDriver)
{
    const fs::path image = NewImage("image.img");
    Notifications notifications;
    try {
        MountImage(reinterpret_cast<const std::uint8_t*>("wrong"), 5, image, *control, u'P', 0);
        ADD_FAILURE() << "mounted with a wrong password";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Wrong password");
    }
    // A wrong password is found by unlocking the header before the driver is called, so there is
    // neither a disk nor a notification.
    EXPECT_TRUE(ListMountedImages(*control).empty());
    EXPECT_TRUE(notifications.Take().empty());

    // Mounted once, the driver holds the file without sharing: a second mount cannot even read it.
    MountImage(PASSWORD, PASSWORD_LENGTH, image, *control, u'P', 0);
    // Drops the arrival of the successful mount, so that the empty check after the second attempt
    // speaks for that attempt alone.
    notifications.Take();
    try {
        MountImage(PASSWORD, PASSWORD_LENGTH, image, *control, u'Q', 0);
        ADD_FAILURE() << "mounted twice";
    } catch (const winapi_exception& e) {
        EXPECT_EQ(e.message(), "Error opening image");
    }
    EXPECT_EQ(ListMountedImages(*control).size(), 1u);
    EXPECT_TRUE(notifications.Take().empty());

    // The driver refuses a letter in use: its status comes back as the system error.
    const fs::path other = NewImage("other.img");
    try {
        MountImage(PASSWORD, PASSWORD_LENGTH, other, *control, u'P', 0);
        ADD_FAILURE() << "two disks on one letter";
    } catch (const winapi_exception& e) {
        EXPECT_EQ(e.message(), "DeviceIoControl error");
        EXPECT_NE(e.code(), 0u);
    }
    EXPECT_TRUE(notifications.Take().empty());
}

TEST_F(MountDaemonTest, DismountAnnouncesFirstAndUnknownIdsDoNothing)
{
    const fs::path image = NewImage("image.img");
    MountImage(PASSWORD, PASSWORD_LENGTH, image, *control, u'R', 0);
    const auto list = ListMountedImages(*control);
    ASSERT_EQ(list.size(), 1u);
    // Created after the mount, so the arrival is not in the list.
    Notifications notifications;

    // An id that is not mounted is neither an error nor announced, even with force. It must not
    // touch the mounted disk either, as the unchanged list shows.
    UnmountImage(*control, list[0].diskId + 1, false);
    UnmountImage(*control, -1, true);
    EXPECT_TRUE(notifications.Take().empty());
    EXPECT_EQ(ListMountedImages(*control), list);

    UnmountImage(*control, list[0].diskId, false);
    const auto seen = notifications.Take();
    ASSERT_EQ(seen.size(), 2u);
    ExpectPair(seen, 0, SHCNE_DRIVEREMOVED, DBT_DEVICEREMOVECOMPLETE, u'R');
    EXPECT_TRUE(ListMountedImages(*control).empty());
    // The file is free again.
    EXPECT_NO_THROW(ReadImageHeader(image));
}

TEST_F(MountDaemonTest, RefusedDismountThenForcedSendsTheRemovalTwice)
{
    // A volume in use refuses a dismount without force: that needs a file system the driver
    // mounts for the drive and a file held open on it.
    const fs::path image = NewImage("fs.img", 8 << 20);
    MountImage(PASSWORD, PASSWORD_LENGTH, image, *control, u'S', 0);
    const fs::path volume = root / "run/quillon/DosDevices/S:";
    const auto mkfs = ServiceTest::RunProcess({"/sbin/mkfs.ext2", "-q", "-F", volume.string()});
    if (mkfs.exitCode != 0)
        GTEST_SKIP() << "no file system could be made on the disk: " << mkfs.err;
    // The file system was written to the raw disk after it was mounted. Dismounting and mounting
    // again lets the driver find it.
    UnmountImage(*control, ListMountedImages(*control).at(0).diskId, false);
    MountImage(PASSWORD, PASSWORD_LENGTH, image, *control, u'S', 0);
    const fs::path mounted = root / "media/quillon/S";
    // mkfs.ext2 creates lost+found, so its presence shows that the volume itself is mounted and
    // the path is not just an empty folder.
    if (!fs::exists(mounted / "lost+found"))
        GTEST_SKIP() << "the driver mounted no file system for the drive (loop devices or mounts unavailable)";

    // The open stream is what keeps the volume busy, so it must stay in scope until the forced
    // dismount is done.
    std::ofstream held(mounted / "held.txt");
    held << "in use";
    held.flush();
    const std::int32_t id = ListMountedImages(*control).at(0).diskId;
    Notifications notifications;
    try {
        UnmountImage(*control, id, false);
        ADD_FAILURE() << "dismounted a volume in use without force";
    } catch (const winapi_exception& e) {
        EXPECT_EQ(e.message(), "UnmountImage: DeviceIoControl failed");
    }
    EXPECT_EQ(ListMountedImages(*control).size(), 1u);
    UnmountImage(*control, id, true);
    const auto seen = notifications.Take();
    // The removal is announced before the driver is asked, so the refused attempt has already sent
    // its pair, and the forced one sends a second.
    ASSERT_EQ(seen.size(), 4u);
    ExpectPair(seen, 0, SHCNE_DRIVEREMOVED, DBT_DEVICEREMOVECOMPLETE, u'S');
    ExpectPair(seen, 2, SHCNE_DRIVEREMOVED, DBT_DEVICEREMOVECOMPLETE, u'S');
    EXPECT_TRUE(ListMountedImages(*control).empty());
}

} // namespace
