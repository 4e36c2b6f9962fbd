// The control requests: common checks, sizes, listing rounds, letters, statuses.
#include <gtest/gtest.h>

#include "testing/DriverHarness.h"

namespace {

using namespace DriverTest;

// Each request code the driver is expected to know. Sent with neither input nor output, each must
// be refused, so a new code belongs here too.
constexpr std::uint32_t ALL_CODES[] = {
    IOCTL_QX_GET_VERSION,     IOCTL_QX_GET_DISK_COUNT,    IOCTL_QX_LIST_DISKS,
    IOCTL_QX_MOUNT,           IOCTL_QX_UNMOUNT,           IOCTL_QX_LIST_OWNERS,
    IOCTL_QX_MAKE_FILESYSTEM, IOCTL_QX_SET_AUTO_DISMOUNT, IOCTL_QX_LIST_AUTO_DISMOUNT};

// The refusal for missing buffers comes before the size checks: a mount with no buffers at all is
// an invalid request, while the next test gives it just an output buffer and gets the needed size
// instead.
TEST(ControlProtocol, CommonChecksRefuseUnknownCodesAndMissingBuffers)
{
    DriverHarness driver;
    for (std::uint32_t code : ALL_CODES) {
        const Reply reply = driver.Control(code, {}, 0);
        EXPECT_EQ(reply.status, STATUS_INVALID_DEVICE_REQUEST) << std::hex << code;
        EXPECT_EQ(reply.count, 0u);
    }
    // Both buffers are supplied here, so the code alone can cause the refusal.
    for (std::uint32_t code : {0x222000u, 0x222028u, 0x70000u, 0u}) {
        const Reply reply = driver.Control(code, {1, 2, 3, 4, 5}, 64);
        EXPECT_EQ(reply.status, STATUS_INVALID_DEVICE_REQUEST);
        EXPECT_EQ(reply.count, 0u);
    }
}

TEST(ControlProtocol, SizeChecksAnswerTheNeededSize)
{
    DriverHarness driver;
    struct Case {
        std::uint32_t code;
        std::size_t input;
        std::uint32_t output;
        std::uint64_t count;
    };
    // On a size error the count carries the bytes needed, not bytes written. Most rows stop one
    // byte short: an unmount with 4 bytes of input is told 5. Two rows leave one buffer empty and
    // the other large, showing that a big output does not make up for a missing input.
    const Case cases[] = {
        {IOCTL_QX_GET_VERSION, 0, 1, 2},     {IOCTL_QX_GET_VERSION, 8, 0, 2},       {IOCTL_QX_GET_DISK_COUNT, 0, 7, 8},
        {IOCTL_QX_MOUNT, 65, 0, 66},         {IOCTL_QX_MOUNT, 0, 100, 66},          {IOCTL_QX_UNMOUNT, 4, 0, 5},
        {IOCTL_QX_MAKE_FILESYSTEM, 7, 0, 8}, {IOCTL_QX_SET_AUTO_DISMOUNT, 7, 0, 8},
    };
    for (const Case& c : cases) {
        const Reply reply = driver.Control(c.code, std::vector<std::uint8_t>(c.input, 0), c.output);
        EXPECT_EQ(reply.status, STATUS_BUFFER_TOO_SMALL) << std::hex << c.code;
        EXPECT_EQ(reply.count, c.count);
        EXPECT_EQ(reply.output, std::vector<std::uint8_t>(c.output, 0xCC)); // nothing copied on an error
    }

    // The path length is compared in 64-bit arithmetic.
    auto withPathLength = [](std::uint32_t pathLength, std::size_t size) {
        std::vector<std::uint8_t> request(size, 0);
        // The path length sits at offset 60 and ends the 64-byte head, so size must be at least 64
        // here.
        std::memcpy(request.data() + 60, &pathLength, 4);
        return request;
    };
    // The head counts too: 64 + 200 = 264 bytes are needed, and 200 are given.
    Reply reply = driver.Control(IOCTL_QX_MOUNT, withPathLength(200, 200), 0);
    EXPECT_EQ(reply.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(reply.count, 264u);
    // In 32 bits 64 + 0xFFFFFFFF would wrap to 63, and a 66-byte request would pass as long
    // enough.
    reply = driver.Control(IOCTL_QX_MOUNT, withPathLength(0xFFFFFFFF, 66), 0);
    EXPECT_EQ(reply.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(reply.count, 64u + 0xFFFFFFFFull);
}

TEST(ControlProtocol, VersionAndCount)
{
    DriverHarness driver;
    Reply reply = driver.Control(IOCTL_QX_GET_VERSION, {}, 2);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.count, 2u);
    EXPECT_EQ(reply.output, (std::vector<std::uint8_t>{0x00, 0x04}));
    reply = driver.Control(IOCTL_QX_GET_DISK_COUNT, {}, 8);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.count, 8u);
    // Two little-endian 32-bit numbers: no disk mounted, then 26.
    EXPECT_EQ(reply.output, (std::vector<std::uint8_t>{0, 0, 0, 0, 26, 0, 0, 0}));
}

TEST(ControlProtocol, ListingRoundsAndTheirEdgeCases)
{
    DriverHarness driver;
    // With nothing to list, even a 4-byte output succeeds with a count of 0 rather than reporting
    // a size.
    Reply reply = driver.Control(IOCTL_QX_LIST_DISKS, {}, 4);
    EXPECT_EQ(reply.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.count, 0u);

    // A short absolute path, so that the request's path length can be exactly 40.
    char name[] = "/tmp/qxXXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const TestImage image = CreateImage(name, {});
    const auto request = MountRequestForPath(NtPathOf(name), 40, u'Q', 0, image.params.format, image.params.cipher,
                                             image.headerKey, image.headerIv);
    ASSERT_EQ(driver.Control(IOCTL_QX_MOUNT, request, 0).status, STATUS_SUCCESS);

    // First round of a listing: four bytes are enough to receive the total size, 22 bytes of fixed
    // fields + 40 of path = 62. The overflow status is a warning, not an error, so the output is
    // still delivered.
    reply = driver.Control(IOCTL_QX_LIST_DISKS, {}, 4);
    EXPECT_EQ(reply.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(reply.count, 4u);
    EXPECT_EQ(reply.output, (std::vector<std::uint8_t>{62, 0, 0, 0}));
    // Three bytes cannot hold even that size, so this is an error with nothing returned.
    reply = driver.Control(IOCTL_QX_LIST_DISKS, {}, 3);
    EXPECT_EQ(reply.status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(reply.count, 0u);
    // Second round, with exactly the size just learned.
    reply = driver.Control(IOCTL_QX_LIST_DISKS, {}, 62);
    ASSERT_EQ(reply.status, STATUS_SUCCESS);
    ASSERT_EQ(reply.count, 62u);

    DiskRecord record{};
    std::memcpy(&record, reply.output.data(), sizeof record);
    // Packed fields are copied out (unary +) before gtest binds them to references.
    EXPECT_EQ(+record.diskId, 0u);
    EXPECT_EQ(+record.driveLetter, u'Q');
    EXPECT_EQ(+record.openCount, 0u);
    EXPECT_EQ(+record.imageSize, image.FileSize());
    EXPECT_EQ(+record.pathLength, 40u);
    const std::u16string path = NtPathOf(name);
    // The request declared 40 bytes whatever the real length of the path, so the record must
    // return the zero padding as well.
    std::vector<std::uint8_t> expectedPath(40, 0);
    std::memcpy(expectedPath.data(), path.data(), path.size() * 2);
    EXPECT_EQ(std::vector<std::uint8_t>(reply.output.begin() + 22, reply.output.end()), expectedPath);

    EXPECT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    std::filesystem::remove(name);
}

TEST(ControlProtocol, LettersOutsideAToZAreInvalidAndTheEndsAreAccepted)
{
    DriverHarness driver;
    TempFolder dir;
    const TestImage image = CreateImage(dir.Path() / "a.img", {});
    // 0x40 and 0x5B are the neighbours of A and Z, and 0x61 is lowercase a. 0x0141 has the low
    // byte of A, so a check that cut the letter to 8 bits would accept it.
    for (char16_t letter : {char16_t(0x40), char16_t(0x61), char16_t(0x5B), char16_t(0), char16_t(0x0141)})
        EXPECT_EQ(driver.Mount(image, letter), STATUS_INVALID_PARAMETER) << int(letter);
    // The refused mounts must not leave a disk behind in the table.
    EXPECT_EQ(driver.Count().mounted, 0u);
    ASSERT_EQ(driver.Mount(image, u'A'), STATUS_SUCCESS);
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    ASSERT_EQ(driver.Mount(image, u'Z'), STATUS_SUCCESS);
    // Id 0 again: the dismount of A freed its place for the next mount.
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
}

TEST(ControlProtocol, UnknownDiskIdAndTheControlDeviceRules)
{
    DriverHarness driver;
    // Nothing is mounted, so a low id, 25 and one far out of range all get the same status.
    EXPECT_EQ(driver.Dismount(0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(driver.Dismount(25), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(driver.Dismount(0xFFFFFFFF), STATUS_UNSUCCESSFUL);

    // Several handles at once (several managers, several users).
    Kernel::FileObject* second = nullptr;
    ASSERT_EQ(Kernel::IoOpenDevice(u"\\Device\\QXDiskControl40", &second), STATUS_SUCCESS);
    EXPECT_EQ(Kernel::IoCloseDevice(second), STATUS_SUCCESS);

    std::uint8_t buffer[512];
    // Starts at a non-zero value so that the 0 expected below shows the refused read has set it.
    std::uint64_t count = 99;
    EXPECT_EQ(Kernel::IoReadDevice(driver.Handle(), 0, buffer, 512, &count), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Kernel::IoWriteDevice(driver.Handle(), 0, buffer, 512, &count), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(count, 0u);

    // With the harness's handle closed as well, the control device must still open: it does not go
    // away with its last handle.
    driver.CloseControl();
    Kernel::FileObject* again = nullptr;
    ASSERT_EQ(Kernel::IoOpenDevice(u"\\Device\\QXDiskControl40", &again), STATUS_SUCCESS);
    Kernel::IoCloseDevice(again);
}

} // namespace
