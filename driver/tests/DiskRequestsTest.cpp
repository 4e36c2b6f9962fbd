// The disk's answers to the platform's device-control requests, with their byte counts.
#include <gtest/gtest.h>

#include "platform/kernel/DiskIoctl.h"
#include "testing/DriverHarness.h"

namespace {

using namespace DriverTest;
using namespace Kernel;

// Mounts one-gibibyte sparse images through a driver harness and checks the status, byte count and
// output bytes of the requests sent to the opened disk. Each test gets its disk from Mount, sends
// requests through Ask, decodes fixed structures with As, and gives the disk back with Dismount.
// The fixture holds a single image at a single path, so the tests that loop over cases dismount
// one before mounting the next.
constexpr std::uint64_t GIB = 1ull << 30;

struct Answer {
    NTSTATUS status;
    std::uint64_t count;
    std::vector<std::uint8_t> bytes;
};

// The buffer is exactly as large as the size passed to the driver and prefilled with 0xEE, so
// bytes the driver leaves alone can be recognised afterwards. The count starts at 0.
Answer Ask(FileObject* disk, std::uint32_t code, std::uint32_t output)
{
    Answer answer{0, 0, std::vector<std::uint8_t>(output, 0xEE)};
    answer.status = IoDeviceControl(disk, code, nullptr, 0, answer.bytes.data(), output, &answer.count);
    return answer;
}

// Copies the structure out of the byte buffer, which avoids alignment and aliasing trouble. The
// answer must hold at least sizeof(T) bytes; nothing here checks that, so callers ask for the full
// structure size first.
template <class T>
T As(const Answer& answer)
{
    T value{};
    std::memcpy(&value, answer.bytes.data(), sizeof value);
    return value;
}

class DiskRequests : public ::testing::Test {
protected:
    FileObject* Mount(std::uint32_t format, char16_t letter, std::uint32_t flags, std::uint64_t dataOffset = 1024)
    {
        // The older format gets its data at 512 whatever the caller passes; dataOffset counts only
        // for the other one.
        const std::uint64_t offset = format == QX_HEADER_FORMAT_V3 ? 512 : dataOffset;
        image_ = CreateImage(dir_.Path() / "big.img",
                             {.format = format, .volumeBytes = GIB, .dataOffset = offset, .sparse = true});
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function
        // returning a value. OpenDisk therefore runs even after a failed mount.
        EXPECT_EQ(driver_.Mount(image_, letter, flags), STATUS_SUCCESS);
        return driver_.OpenDisk(letter);
    }
    // Closes the handle before dismounting, so the disk pointer must not be used afterwards.
    void Dismount(FileObject* disk)
    {
        IoCloseDevice(disk);
        EXPECT_EQ(driver_.Dismount(0), STATUS_SUCCESS);
    }

    DriverHarness driver_;
    TempFolder dir_;
    TestImage image_;
};

TEST_F(DiskRequests, LengthAndGeometryOfOneGibibyteImagesOfBothFormats)
{
    struct Case {
        std::uint32_t format;
        std::uint32_t flags;
        std::uint32_t media;
    };
    // The two V4 rows differ only in the mount flag, which shows that the flag decides the media
    // type.
    const Case cases[] = {{QX_HEADER_FORMAT_V3, 0, FixedMedia},
                          {QX_HEADER_FORMAT_V4, 0, FixedMedia},
                          {QX_HEADER_FORMAT_V4, MOUNT_REMOVABLE, RemovableMedia}};
    for (const Case& c : cases) {
        FileObject* disk = Mount(c.format, u'G', c.flags);
        // Data offset plus volume: 512 + 1073741824 = 1073742336, and 1024 + 1073741824 =
        // 1073742848.
        EXPECT_EQ(image_.FileSize(), c.format == QX_HEADER_FORMAT_V3 ? 1073742336u : 1073742848u);
        const Answer length = Ask(disk, IOCTL_DISK_GET_LENGTH_INFO, 8);
        EXPECT_EQ(length.status, STATUS_SUCCESS);
        EXPECT_EQ(length.count, 8u);
        // The reported length is that of the volume alone, without the bytes in front of the data
        // in the image file.
        EXPECT_EQ(As<GET_LENGTH_INFORMATION>(length).Length, 1073741824);
        for (std::uint32_t code : {IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_DISK_GET_MEDIA_TYPES}) {
            const Answer answer = Ask(disk, code, 24);
            EXPECT_EQ(answer.status, STATUS_SUCCESS);
            EXPECT_EQ(answer.count, 24u);
            const auto geometry = As<DISK_GEOMETRY>(answer);
            // The geometry multiplies out to the whole volume: 32768 cylinders * 2 tracks * 32
            // sectors * 512 bytes = 1073741824.
            EXPECT_EQ(geometry.Cylinders, 32768);
            EXPECT_EQ(geometry.TracksPerCylinder, 2u);
            EXPECT_EQ(geometry.SectorsPerTrack, 32u);
            EXPECT_EQ(geometry.BytesPerSector, 512u);
            EXPECT_EQ(geometry.MediaType, c.media);
        }
        EXPECT_EQ(Ask(disk, IOCTL_DISK_IS_WRITABLE, 0).status, STATUS_SUCCESS);
        Dismount(disk);
    }
}

TEST_F(DiskRequests, PartitionAndLayoutAnswers)
{
    FileObject* disk = Mount(QX_HEADER_FORMAT_V4, u'P', 0);
    const Answer info = Ask(disk, IOCTL_DISK_GET_PARTITION_INFO, 32);
    ASSERT_EQ(info.status, STATUS_SUCCESS);
    EXPECT_EQ(info.count, 32u);
    const auto partition = As<PARTITION_INFORMATION>(info);
    EXPECT_EQ(partition.StartingOffset, 0);
    EXPECT_EQ(partition.PartitionLength, std::int64_t(GIB));
    EXPECT_EQ(partition.HiddenSectors, 1u);
    EXPECT_EQ(partition.PartitionNumber, 0xFFFFFFFFu);
    // This query reports type 0, while the layout and both extended answers below report 4 for the
    // same disk. The checks pin that difference.
    EXPECT_EQ(partition.PartitionType, 0);
    EXPECT_EQ(partition.BootIndicator, 0);
    EXPECT_EQ(partition.RecognizedPartition, 1);
    EXPECT_EQ(partition.RewritePartition, 0);

    const Answer layout = Ask(disk, IOCTL_DISK_GET_DRIVE_LAYOUT, 40);
    ASSERT_EQ(layout.status, STATUS_SUCCESS);
    // 8 bytes of count and signature, then one 32-byte partition entry.
    EXPECT_EQ(layout.count, 40u);
    const auto drive = As<DRIVE_LAYOUT_INFORMATION>(layout);
    EXPECT_EQ(drive.PartitionCount, 1u);
    EXPECT_EQ(drive.Signature, 12345678u);
    EXPECT_EQ(drive.PartitionEntry[0].PartitionType, 4);
    EXPECT_EQ(drive.PartitionEntry[0].PartitionLength, std::int64_t(GIB));

    const Answer infoEx = Ask(disk, IOCTL_DISK_GET_PARTITION_INFO_EX, 144);
    ASSERT_EQ(infoEx.status, STATUS_SUCCESS);
    EXPECT_EQ(infoEx.count, 144u);
    const auto ex = As<PARTITION_INFORMATION_EX>(infoEx);
    EXPECT_EQ(ex.PartitionStyle, PARTITION_STYLE_MBR);
    EXPECT_EQ(ex.PartitionLength, std::int64_t(GIB));
    EXPECT_EQ(ex.PartitionNumber, 0xFFFFFFFFu);
    EXPECT_EQ(ex.Mbr.PartitionType, 4);
    EXPECT_EQ(ex.Mbr.RecognizedPartition, 1);
    EXPECT_EQ(ex.Mbr.HiddenSectors, 1u);

    const Answer layoutEx = Ask(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 192);
    ASSERT_EQ(layoutEx.status, STATUS_SUCCESS);
    // A 48-byte header, then one 144-byte extended entry.
    EXPECT_EQ(layoutEx.count, 192u);
    const auto driveEx = As<DRIVE_LAYOUT_INFORMATION_EX>(layoutEx);
    EXPECT_EQ(driveEx.PartitionStyle, PARTITION_STYLE_MBR);
    EXPECT_EQ(driveEx.PartitionCount, 1u);
    EXPECT_EQ(driveEx.MbrSignature, 12345678u);
    EXPECT_EQ(driveEx.PartitionEntry[0].Mbr.PartitionType, 4);

    // Short outputs: nothing written, the needed size reported.
    struct Short {
        std::uint32_t code, output;
        std::uint64_t count;
    };
    // For the three name queries the needed size is only the smallest fixed structure (4, 4 and 6
    // bytes), not the room for the whole name.
    const Short shorts[] = {
        {IOCTL_DISK_GET_DRIVE_LAYOUT_EX, 191, 192},   {IOCTL_DISK_GET_DRIVE_LAYOUT, 39, 40},
        {IOCTL_DISK_GET_PARTITION_INFO_EX, 143, 144}, {IOCTL_DISK_GET_PARTITION_INFO, 31, 32},
        {IOCTL_DISK_GET_DRIVE_GEOMETRY, 23, 24},      {IOCTL_DISK_GET_MEDIA_TYPES, 0, 24},
        {IOCTL_DISK_GET_LENGTH_INFO, 7, 8},           {IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, 3, 4},
        {IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, 3, 4},     {IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, 5, 6}};
    for (const Short& s : shorts) {
        const Answer answer = Ask(disk, s.code, s.output);
        EXPECT_EQ(answer.status, STATUS_BUFFER_TOO_SMALL) << std::hex << s.code;
        EXPECT_EQ(answer.count, s.count);
        // Comparing with a fresh 0xEE fill proves that no byte was touched; with an output of 0
        // both vectors are empty.
        EXPECT_EQ(answer.bytes, std::vector<std::uint8_t>(s.output, 0xEE));
    }
    Dismount(disk);
}

TEST_F(DiskRequests, AcceptedRequestsAndUnknownCodes)
{
    // Mounted read-only, so the writability query has to fail while the requests in the list still
    // succeed.
    FileObject* disk = Mount(QX_HEADER_FORMAT_V3, u'A', MOUNT_READ_ONLY);
    for (std::uint32_t code :
         {IOCTL_DISK_VERIFY, IOCTL_DISK_CHECK_VERIFY, IOCTL_STORAGE_CHECK_VERIFY2, IOCTL_STORAGE_CHECK_VERIFY,
          IOCTL_DISK_MEDIA_REMOVAL, IOCTL_STORAGE_MEDIA_REMOVAL, IOCTL_DISK_FORMAT_TRACKS}) {
        const Answer answer = Ask(disk, code, 0);
        EXPECT_EQ(answer.status, STATUS_SUCCESS) << std::hex << code;
        EXPECT_EQ(answer.count, 0u);
    }
    EXPECT_EQ(Ask(disk, IOCTL_DISK_IS_WRITABLE, 0).status, STATUS_MEDIA_WRITE_PROTECTED);
    // 64 bytes of output are offered, so the refusal cannot come from a lack of room.
    for (std::uint32_t code : {0x70001u, 0x2D1400u, 0x222004u}) {
        const Answer answer = Ask(disk, code, 64);
        EXPECT_EQ(answer.status, STATUS_INVALID_DEVICE_REQUEST);
        EXPECT_EQ(answer.count, 0u);
    }
    Dismount(disk);
}

// Two bytes per UTF-16 unit in the host's byte order, with no terminator.
std::vector<std::uint8_t> Utf16Bytes(const std::u16string& text)
{
    std::vector<std::uint8_t> bytes(text.size() * 2);
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

TEST_F(DiskRequests, NameQueriesAnswerTheLengthFirstAndTheNameWhenThereIsRoom)
{
    struct Case {
        char16_t letter;
        std::uint32_t code;
        std::u16string name;
        // The suggested link name starts with a flag byte, which puts its length at 2 and its name
        // at 4 instead of 0 and 2.
        std::size_t lengthOffset, nameOffset;
        std::uint64_t shortCount;
    };
    const Case cases[] = {
        {u'X', IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, u"\\Device\\QXVirtualDisks\\DiskX", 0, 2, 4},
        {u'X', IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, u"\\DosDevices\\X:", 2, 4, 6},
        {u'K', IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, u"QuillonK", 0, 2, 4},
    };
    for (const Case& c : cases) {
        FileObject* disk = Mount(QX_HEADER_FORMAT_V4, c.letter, 0);
        const auto full = std::uint32_t(c.nameOffset + c.name.size() * 2);
        // shortCount is both the output size offered and the count expected back. With just the
        // fixed part available the status is an overflow, not "too small", and the length is
        // filled in so that a caller can size its next request.
        Answer answer = Ask(disk, c.code, std::uint32_t(c.shortCount));
        EXPECT_EQ(answer.status, STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(answer.count, c.shortCount);
        std::uint16_t length = 0;
        std::memcpy(&length, answer.bytes.data() + c.lengthOffset, 2);
        // The length is in bytes and covers the whole name, although the name did not fit.
        EXPECT_EQ(length, c.name.size() * 2);
        // One byte short of the full size is still an overflow.
        answer = Ask(disk, c.code, full - 1);
        EXPECT_EQ(answer.status, STATUS_BUFFER_OVERFLOW);
        answer = Ask(disk, c.code, full);
        ASSERT_EQ(answer.status, STATUS_SUCCESS);
        EXPECT_EQ(answer.count, full);
        // The buffer is exactly full-sized, so the name must run to its last byte without a
        // terminator.
        EXPECT_EQ(std::vector<std::uint8_t>(answer.bytes.begin() + std::ptrdiff_t(c.nameOffset), answer.bytes.end()),
                  Utf16Bytes(c.name));
        if (c.code == IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME) {
            EXPECT_EQ(answer.bytes[0], 0); // the "only when no other link" flag is false
        }
        Dismount(disk);
    }
    // The sizes the system relies on.
    EXPECT_EQ(cases[0].name.size() * 2 + 2, 58u);
    // 14 units * 2 + 4 = 32; the unique id has 8 units, giving 18.
    EXPECT_EQ(cases[1].name.size() * 2 + 4, 32u);
    EXPECT_EQ(cases[2].name.size() * 2 + 2, 18u);
}

} // namespace
