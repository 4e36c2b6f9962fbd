// The mount point manager and the driver's drive letters, in-process: the requests the driver
// sends and their records, the names the manager learns from the disk, the fallback to a plain
// link, malformed requests, and (as root, with FUSE and loop devices) the release of a letter
// whose delete-points request fails and letters where loop devices are not allowed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "MountManagerProtocol.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/LoopDevice.h"
#include "platform/kernel/MountPointManager.h"
#include "platform/kernel/Pool.h"
#include "testing/DaemonClient.h"
#include "testing/DriverHarness.h"
#include "testing/VolumeTools.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;
using Kernel::MountPointManager;

// Checks that mounting and dismounting a disk sends the mount point manager the expected requests,
// byte for byte, and that a drive letter comes and goes even when those requests fail. A test
// mounts an image through a DriverHarness while a ManagerWatch records each request's code and
// input, then takes the records and compares them with bytes built by the small helpers. Failures
// are injected either in the manager, by request code, or in the driver's pool, by allocation
// size. The observer, the injected failure, the pool predicate and the loop device switch are
// process-wide, so they have to be cleared again before another test runs. A second group of tests
// skips the driver and sends hand-built requests straight to the manager's device.
struct SeenRequest {
    std::uint32_t code;
    std::vector<std::uint8_t> input;
};

// Records what the manager receives; clears the hooks when it goes.
class ManagerWatch {
public:
    // The observer holds this object's address, so the watch has to stay in place and outlive the
    // hook. Declared after the harness in the tests, it is destroyed first and doesn't see the
    // harness's own teardown.
    ManagerWatch()
    {
        MountPointManager::SetObserver([this](std::uint32_t code, const std::vector<std::uint8_t>& input) {
            // The lock lets a request arrive on another thread while the test calls Take.
            std::lock_guard guard(lock_);
            seen_.push_back({code, input});
        });
    }
    ~ManagerWatch()
    {
        // Runs before the members are destroyed, so no later request reaches a dead lock_ or
        // seen_. It also clears an injected failure when an ASSERT leaves the test early.
        MountPointManager::SetObserver(nullptr);
        MountPointManager::SetFailure(0, STATUS_SUCCESS);
    }
    // Hands over the records and leaves the list empty, so each call returns just what arrived
    // since the last one. Tests also call it with the result dropped, to forget the mount's
    // requests before looking at the dismount's.
    std::vector<SeenRequest> Take()
    {
        std::lock_guard guard(lock_);
        return std::exchange(seen_, {});
    }

private:
    std::mutex lock_;
    std::vector<SeenRequest> seen_;
};

// The text's UTF-16 units in memory order with no terminator, two bytes per character: the 14
// characters of \DosDevices\X: give 28 bytes.
std::vector<std::uint8_t> Bytes(std::u16string_view text)
{
    std::vector<std::uint8_t> bytes(text.size() * 2);
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// Copies instead of casting, as the offset need not be aligned. Nothing checks the range, so
// callers assert the input's size first.
std::uint16_t U16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint16_t value;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

// The range at to at + length must lie inside bytes; there is no check here either.
std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t length)
{
    return {bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + length)};
}

TEST(MountManager, RegistrationSendsTheArrivalThenTheCreatePointAndTheManagerLearnsTheDisksNames)
{
    DriverHarness driver;
    TempFolder dir;
    const TestImage image = CreateImage(dir.Path() / "a.img", {});
    ManagerWatch watch;
    ASSERT_EQ(driver.Mount(image, u'X', MOUNT_USE_MOUNT_MANAGER), STATUS_SUCCESS);

    const auto seen = watch.Take();
    // Fatal on a mismatch, because the lines below index both records.
    ASSERT_EQ(seen.size(), 2u);
    // Arrival: the 56-byte device name after its 16-bit length, 58 bytes in all.
    EXPECT_EQ(seen[0].code, IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION);
    ASSERT_EQ(seen[0].input.size(), 58u);
    EXPECT_EQ(U16(seen[0].input, 0), 56u);
    EXPECT_EQ(Slice(seen[0].input, 2, 56), Bytes(u"\\Device\\QXVirtualDisks\\DiskX"));
    // Create point: link at 8 (28 bytes), device at 36 (56 bytes).
    EXPECT_EQ(seen[1].code, IOCTL_MOUNTMGR_CREATE_POINT);
    // An 8-byte head of four 16-bit fields, then the two names back to back: 8 + 28 + 56 = 92
    // bytes. The refused allocation of 92 bytes in the fallback test is this same buffer.
    ASSERT_EQ(seen[1].input.size(), 8u + 28 + 56);
    EXPECT_EQ(U16(seen[1].input, 0), 8u);
    EXPECT_EQ(U16(seen[1].input, 2), 28u);
    EXPECT_EQ(U16(seen[1].input, 4), 36u);
    EXPECT_EQ(U16(seen[1].input, 6), 56u);
    EXPECT_EQ(Slice(seen[1].input, 8, 28), Bytes(u"\\DosDevices\\X:"));
    EXPECT_EQ(Slice(seen[1].input, 36, 56), Bytes(u"\\Device\\QXVirtualDisks\\DiskX"));

    // What the disk answered to the manager's name queries.
    MountPointManager::VolumeNames names;
    // The manager can only know these names by asking the disk, since neither request above
    // carries the unique id.
    ASSERT_TRUE(MountPointManager::NamesOf(u"\\Device\\QXVirtualDisks\\DiskX", names));
    EXPECT_EQ(names.uniqueId, Bytes(u"QuillonX"));
    EXPECT_EQ(names.suggestedLinkName, u"\\DosDevices\\X:");
    EXPECT_TRUE(fs::is_symlink(driver.LinkPath('X')));

    // Without the flag the manager hears nothing at mount.
    const TestImage other = CreateImage(dir.Path() / "b.img", {.seed = 2});
    ASSERT_EQ(driver.Mount(other, u'Y', 0), STATUS_SUCCESS);
    EXPECT_TRUE(watch.Take().empty());
    EXPECT_FALSE(MountPointManager::NamesOf(u"\\Device\\QXVirtualDisks\\DiskY", names));
    EXPECT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    EXPECT_EQ(driver.Dismount(1), STATUS_SUCCESS);
    // symlink_status looks at the link itself. A plain exists would follow it and also report a
    // dangling link as gone, hiding a link that was left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(driver.LinkPath('X'))));
}

// Refuses the driver's pool allocations of one size while it is alive.
class RefusedAllocation {
public:
    // Size 0 installs nothing, so table rows without a refused buffer can use the same code. The
    // predicate gets this object's address, so keep the object in place and have only one alive at
    // a time.
    explicit RefusedAllocation(std::size_t size) : size_(size)
    {
        if (size)
            Kernel::SetPoolFailurePredicate(&Refuse, this);
    }
    ~RefusedAllocation() { Kernel::SetPoolFailurePredicate(nullptr, nullptr); }

private:
    // Matches both the driver's tag and the exact size, so other allocations go through. A change
    // to a request's layout changes its size, and the sizes in the tests' tables must follow.
    static bool Refuse(std::size_t size, std::uint32_t tag, void* context)
    {
        return tag == Quillon::QUIL_TAG && size == static_cast<RefusedAllocation*>(context)->size_;
    }
    std::size_t size_;
};

// Covers both steps of the registration, each failing once in the manager and once for lack of
// memory. The mount must succeed in all four cases, with the letter linked straight to the disk's
// file.
TEST(MountManager, AFailedRegistrationFallsBackToAPlainLink)
{
    struct Case {
        std::uint32_t failingCode; // the manager fails this request
        std::size_t refusedBuffer; // or the driver cannot allocate a request of this size
        // How far the registration got: a request the manager fails is still recorded, one whose
        // buffer was refused is not. So a failing create point counts 2, while its refused buffer
        // counts 1, the arrival alone.
        std::size_t requestsSeen;
    };
    const Case cases[] = {
        {IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, 0, 1},
        {IOCTL_MOUNTMGR_CREATE_POINT, 0, 2},
        {0, 58, 0}, // the arrival's MOUNTMGR_TARGET_NAME
        {0, 92, 1}, // the create point's input
    };
    for (const Case& c : cases) {
        // One of the two is zero in each row, so the sum shown with a failure is the row's code or
        // its buffer size.
        SCOPED_TRACE(c.failingCode + c.refusedBuffer);
        DriverHarness driver;
        TempFolder dir;
        const TestImage image = CreateImage(dir.Path() / "a.img", {});
        ManagerWatch watch;
        MountPointManager::SetFailure(c.failingCode, STATUS_UNSUCCESSFUL);
        {
            // The inner scope limits the refusal to the mount; the dismount below allocates
            // normally.
            RefusedAllocation refused(c.refusedBuffer);
            ASSERT_EQ(driver.Mount(image, u'F', MOUNT_USE_MOUNT_MANAGER), STATUS_SUCCESS);
        }
        EXPECT_EQ(watch.Take().size(), c.requestsSeen); // nothing after the failure
        EXPECT_EQ(fs::read_symlink(driver.LinkPath('F')), driver.Root() / "run/quillon/Device/QXVirtualDisks/DiskF");
        EXPECT_EQ(driver.Dismount(0), STATUS_SUCCESS);
        EXPECT_FALSE(fs::exists(fs::symlink_status(driver.LinkPath('F'))));
    }
}

// Requests sent to the manager directly, as another component of the platform would.
class ManagerRequests : public ::testing::Test {
protected:
    Reply Send(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t outputLength)
    {
        Kernel::DeviceObject* manager = nullptr;
        EXPECT_EQ(Kernel::IoReferenceDeviceByName(MOUNTMGR_DEVICE_NAME, &manager), STATUS_SUCCESS);
        // Filled with 0xCC so that bytes the manager leaves unwritten don't pass for zeros it
        // wrote.
        Reply reply{0, 0, std::vector<std::uint8_t>(outputLength, 0xCC)};
        reply.status = Kernel::IoSendSynchronousDeviceControl(manager, code, input.data(), std::uint32_t(input.size()),
                                                              reply.output.data(), outputLength, &reply.count);
        manager->Dereference();
        return reply;
    }
    // An arrival's input: the name's length in bytes as 16 bits, then the name. The malformed
    // cases below change byte 0, the low byte of that length.
    static std::vector<std::uint8_t> Target(std::u16string_view device)
    {
        std::vector<std::uint8_t> input(2);
        const auto length = std::uint16_t(device.size() * 2);
        std::memcpy(input.data(), &length, 2);
        const auto name = Bytes(device);
        input.insert(input.end(), name.begin(), name.end());
        return input;
    }
    // Offsets count from the start of the input. With a 28-byte link the head reads 8, 28, 36, 56
    // for a 56-byte device name, the same layout the registration test expects from the driver.
    static std::vector<std::uint8_t> CreatePoint(std::u16string_view link, std::u16string_view device)
    {
        const auto l = std::uint16_t(link.size() * 2), d = std::uint16_t(device.size() * 2);
        const MOUNTMGR_CREATE_POINT_INPUT head{8, l, std::uint16_t(8 + l), d};
        std::vector<std::uint8_t> input(sizeof head);
        std::memcpy(input.data(), &head, sizeof head);
        for (const auto& part : {Bytes(link), Bytes(device)})
            input.insert(input.end(), part.begin(), part.end());
        return input;
    }
    // Selects points by link name alone: the unique id and device name fields stay zero, which
    // leaves them out of the criteria. The name follows the 24-byte structure, so its offset is
    // 24.
    static std::vector<std::uint8_t> DeleteByLink(std::u16string_view link)
    {
        MOUNTMGR_MOUNT_POINT criteria{};
        criteria.SymbolicLinkNameOffset = sizeof criteria;
        criteria.SymbolicLinkNameLength = std::uint16_t(link.size() * 2);
        std::vector<std::uint8_t> input(sizeof criteria);
        std::memcpy(input.data(), &criteria, sizeof criteria);
        const auto name = Bytes(link);
        input.insert(input.end(), name.begin(), name.end());
        return input;
    }

    DriverHarness driver;
    TempFolder dir;
};

// Points are selected by the volume's device name, so one request must delete both letters,
// including the one the driver didn't create.
TEST_F(ManagerRequests, DeletePointsAnswersTheDeletedPointsAndRemovesTheirLinks)
{
    const TestImage image = CreateImage(dir.Path() / "a.img", {});
    ASSERT_EQ(driver.Mount(image, u'Q', MOUNT_USE_MOUNT_MANAGER), STATUS_SUCCESS);
    const std::u16string device = u"\\Device\\QXVirtualDisks\\DiskQ";

    // A second point for the same volume, then both deleted by the volume's device name.
    ASSERT_EQ(Send(IOCTL_MOUNTMGR_CREATE_POINT, CreatePoint(u"\\DosDevices\\R:", device), 0).status, STATUS_SUCCESS);
    MOUNTMGR_MOUNT_POINT criteria{};
    criteria.DeviceNameOffset = sizeof criteria;
    criteria.DeviceNameLength = std::uint16_t(device.size() * 2);
    std::vector<std::uint8_t> input(sizeof criteria);
    std::memcpy(input.data(), &criteria, sizeof criteria);
    const auto deviceBytes = Bytes(device);
    input.insert(input.end(), deviceBytes.begin(), deviceBytes.end());

    const Reply reply = Send(IOCTL_MOUNTMGR_DELETE_POINTS, input, MOUNTMGR_MOUNT_POINTS_ANSWER_SIZE);
    ASSERT_EQ(reply.status, STATUS_SUCCESS);
    // Head, two 24-byte records, then for each point its link (28), unique id (16) and device name
    // (56): 8 + 48 + 200 = 256 bytes.
    const std::uint32_t expectedSize = 8 + 2 * 24 + 2 * (28 + 16 + 56);
    EXPECT_EQ(reply.count, expectedSize);
    std::uint32_t size, count;
    std::memcpy(&size, reply.output.data(), 4);
    std::memcpy(&count, reply.output.data() + 4, 4);
    EXPECT_EQ(size, expectedSize);
    ASSERT_EQ(count, 2u);
    const char16_t* links[] = {u"\\DosDevices\\Q:", u"\\DosDevices\\R:"};
    for (std::uint32_t i = 0; i < count; ++i) {
        MOUNTMGR_MOUNT_POINT point;
        // Records start after the 8-byte head, but the offsets inside them count from the start of
        // the whole answer, so the slices below are taken from the full output.
        std::memcpy(&point, reply.output.data() + 8 + 24 * i, sizeof point);
        EXPECT_EQ(Slice(reply.output, point.SymbolicLinkNameOffset, point.SymbolicLinkNameLength), Bytes(links[i]));
        EXPECT_EQ(Slice(reply.output, point.UniqueIdOffset, point.UniqueIdLength), Bytes(u"QuillonQ"));
        EXPECT_EQ(Slice(reply.output, point.DeviceNameOffset, point.DeviceNameLength), deviceBytes);
    }
    for (char letter : {'Q', 'R'})
        EXPECT_FALSE(fs::exists(fs::symlink_status(driver.LinkPath(letter)))) << letter;

    // Nothing left to delete; the disk's own release still succeeds without its link.
    EXPECT_EQ(Send(IOCTL_MOUNTMGR_DELETE_POINTS, DeleteByLink(u"\\DosDevices\\Q:"), 4096).status,
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(driver.Dismount(0), STATUS_SUCCESS);
}

// Each row spoils one thing in an otherwise well-formed request, so the expected status belongs to
// that check. Disk M is mounted without the manager flag: its device exists, but the manager has
// no record of it.
TEST_F(ManagerRequests, MalformedAndUnknownRequestsAreRefused)
{
    const TestImage image = CreateImage(dir.Path() / "a.img", {});
    ASSERT_EQ(driver.Mount(image, u'M', 0), STATUS_SUCCESS);
    std::vector<std::uint8_t> oddLength = Target(u"\\Device\\QXVirtualDisks\\DiskM");
    oddLength[0] = 55;
    std::vector<std::uint8_t> tooLong = Target(u"\\Device\\QXVirtualDisks\\DiskM");
    // 58 is even, so it passes the odd-length check, but only 56 bytes of name follow the length.
    tooLong[0] = 58;
    std::vector<std::uint8_t> pointOutside = CreatePoint(u"\\DosDevices\\M:", u"\\Device\\QXVirtualDisks\\DiskM");
    // The whole input is 92 bytes, so an offset of 200 points past its end. Only the low byte
    // needs changing, as the offset was 36.
    pointOutside[4] = 200; // the device name's offset beyond the input
    std::vector<std::uint8_t> noCriteria(sizeof(MOUNTMGR_MOUNT_POINT), 0);

    struct Case {
        const char* name;
        std::uint32_t code;
        std::vector<std::uint8_t> input;
        std::uint32_t output;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"arrival shorter than its head",
         IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION,
         {0x38},
         0,
         STATUS_INVALID_PARAMETER},
        {"arrival with an odd name length", IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, oddLength, 0,
         STATUS_INVALID_PARAMETER},
        {"arrival name beyond the input", IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, tooLong, 0,
         STATUS_INVALID_PARAMETER},
        {"arrival of no such device", IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, Target(u"\\Device\\Nothing"), 0,
         STATUS_OBJECT_NAME_NOT_FOUND},
        {"point with a name beyond the input", IOCTL_MOUNTMGR_CREATE_POINT, pointOutside, 0, STATUS_INVALID_PARAMETER},
        {"point for a volume that never arrived", IOCTL_MOUNTMGR_CREATE_POINT,
         CreatePoint(u"\\DosDevices\\N:", u"\\Device\\QXVirtualDisks\\DiskM"), 0, STATUS_OBJECT_NAME_NOT_FOUND},
        {"delete without criteria", IOCTL_MOUNTMGR_DELETE_POINTS, noCriteria, 4096, STATUS_INVALID_PARAMETER},
        {"delete without room for the answer's head", IOCTL_MOUNTMGR_DELETE_POINTS, DeleteByLink(u"\\DosDevices\\M:"),
         8, STATUS_INVALID_PARAMETER},
        {"unknown code", 0x6D0000, {}, 0, STATUS_INVALID_DEVICE_REQUEST},
    };
    // The rows share one manager, and none may leave a point behind; the check on N below covers
    // the well-formed create request that was refused.
    for (const Case& c : cases)
        EXPECT_EQ(Send(c.code, c.input, c.output).status, c.status) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(driver.LinkPath('N'))));
    EXPECT_EQ(driver.Dismount(0), STATUS_SUCCESS);
}

// As root with FUSE and loop devices: the disk is a file, its letter a loop device, and the
// volume opens, so that the release reaches the delete-points request.
TEST(MountManager, AFailingDeletePointsStillRemovesTheLetterAndTheDismountGoesOn)
{
    if (auto reason = FuseUnavailableReason())
        GTEST_SKIP() << "in-process FUSE host: " << *reason;
    if (auto reason = LoopUnavailableReason())
        GTEST_SKIP() << "drive letters on loop devices: " << *reason;
    DriverHarness driver(true);
    TempFolder dir;
    // The one image and harness serve all the rows, so each dismount must release the disk
    // completely or the next mount of X fails. Dismount(0) also relies on the id being free again.
    const TestImage image = CreateImage(dir.Path() / "a.img", {.volumeBytes = 1 << 20});
    struct Case {
        NTSTATUS failure;          // of the delete-points request
        std::size_t refusedBuffer; // the driver cannot allocate a request buffer of this size
        bool sent;
    };
    const Case cases[] = {
        {STATUS_SUCCESS, 0, true},
        {STATUS_UNSUCCESSFUL, 0, true},
        {STATUS_SUCCESS, MOUNTMGR_MOUNT_POINTS_ANSWER_SIZE, false}, // not sent, and counted as done
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure + c.refusedBuffer);
        ManagerWatch watch;
        ASSERT_EQ(driver.Mount(image, u'X', MOUNT_USE_MOUNT_MANAGER), STATUS_SUCCESS);
        const fs::path link = driver.LinkPath('X');
        // stat follows the link, so this tests what the letter leads to: a block device, not the
        // link or the disk's file.
        struct stat st {};
        ASSERT_EQ(::stat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISBLK(st.st_mode));
        EXPECT_EQ(LoopDevicesUnder(driver.Root()).size(), 1u);
        // Drops the arrival and create-point records, so that what is taken after the dismount
        // holds the release alone.
        watch.Take();

        // A row without a failure passes code 0 with success, the same call that clears the hook.
        MountPointManager::SetFailure(c.failure ? IOCTL_MOUNTMGR_DELETE_POINTS : 0, c.failure);
        {
            RefusedAllocation refused(c.refusedBuffer);
            EXPECT_EQ(driver.Dismount(0), STATUS_SUCCESS);
        }
        const auto seen = watch.Take();
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        EXPECT_EQ(driver.Count().mounted, 0u);
        EXPECT_TRUE(LoopDevicesUnder(driver.Root()).empty());
        MountPointManager::SetFailure(0, STATUS_SUCCESS);
        // With its answer buffer refused, the driver sends nothing, yet the link and the loop
        // device were still removed above.
        if (!c.sent) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].code, IOCTL_MOUNTMGR_DELETE_POINTS);
        // The 24-byte criteria and the 28-byte link name, 52 bytes in all. The link's offset is at
        // 0 and its length at 4; the driver deletes by link, not by device name.
        ASSERT_EQ(seen[0].input.size(), 24u + 28);
        EXPECT_EQ(U16(seen[0].input, 0), 24u);
        EXPECT_EQ(U16(seen[0].input, 4), 28u);
        EXPECT_EQ(Slice(seen[0].input, 24, 28), Bytes(u"\\DosDevices\\X:"));
    }
}

// Where loop devices are not allowed, the letter is the disk's file itself; the volume still
// opens, locks and dismounts, and the dismount goes on.
TEST(MountManager, WithoutLoopDevicesTheLetterIsTheDisksFile)
{
    if (auto reason = FuseUnavailableReason())
        GTEST_SKIP() << "in-process FUSE host: " << *reason;
    DriverHarness driver(true);
    TempFolder dir;
    const TestImage image = CreateImage(dir.Path() / "a.img", {.volumeBytes = 1 << 20});
    Kernel::LoopDevice::SetRefused(true);
    // Both ways of mounting must release alike: the delete-points request is expected even with
    // flags 0, when the manager wasn't told of the disk at mount.
    for (const std::uint32_t flags : {0u, std::uint32_t(MOUNT_USE_MOUNT_MANAGER)}) {
        SCOPED_TRACE(flags);
        ManagerWatch watch;
        ASSERT_EQ(driver.Mount(image, u'Y', flags), STATUS_SUCCESS);
        const fs::path file = driver.Root() / "run/quillon/Device/QXVirtualDisks/DiskY";
        EXPECT_EQ(fs::read_symlink(driver.LinkPath('Y')), file);
        EXPECT_TRUE(fs::is_regular_file(driver.LinkPath('Y'))); // through the link
        // No folder for the letter appears under media, so the disk is reachable through its link
        // only.
        EXPECT_FALSE(fs::exists(driver.Root() / "media/quillon/Y"));
        watch.Take();
        EXPECT_EQ(driver.Dismount(0), STATUS_SUCCESS);
        const auto seen = watch.Take();
        ASSERT_EQ(seen.size(), 1u); // the volume opened: the release reached the delete-points request
        EXPECT_EQ(seen[0].code, IOCTL_MOUNTMGR_DELETE_POINTS);
        EXPECT_FALSE(fs::exists(fs::symlink_status(driver.LinkPath('Y'))));
        EXPECT_EQ(driver.Count().mounted, 0u);
    }
    // The switch is static and outlives the harness; left on, it would refuse loop devices to
    // later tests in the same process.
    Kernel::LoopDevice::SetRefused(false);
}

} // namespace
