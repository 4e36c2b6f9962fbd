// Images held by a block device (a loop device over an image file): mounted as a device the disk
// has the device's length less the data offset; mounted as a plain file the device's file length
// is 0, smaller than the data offset, and both formats refuse the mount alike rather than serve a
// disk whose length underflowed.
#include <gtest/gtest.h>

#include "platform/kernel/DiskIoctl.h"
#include "platform/kernel/LoopDevice.h"
#include "testing/DriverHarness.h"
#include "testing/VolumeTools.h"

namespace {

using namespace DriverTest;

TEST(ImageOnDevice, BothFormatsMountByTheDevicesLengthAndRefuseADataOffsetBeyondTheirSize)
{
    if (auto reason = LoopUnavailableReason())
        GTEST_SKIP() << "loop device test: " << *reason;
    DriverHarness driver;
    TempFolder dir;
    constexpr std::uint64_t VOLUME = 64 * 1024;
    for (const std::uint32_t format : {QX_HEADER_FORMAT_V3, QX_HEADER_FORMAT_V4}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        const TestImage image = CreateImage(dir.Path() / "dev.img", {.format = format, .volumeBytes = VOLUME});
        Kernel::LoopDevice loop;
        ASSERT_EQ(loop.Attach(image.path, false, true), STATUS_SUCCESS);
        TestImage onDevice = image;
        onDevice.path = loop.Path();

        EXPECT_EQ(driver.Mount(onDevice, u'D', 0), STATUS_DISK_CORRUPT_ERROR);
        EXPECT_EQ(driver.Count().mounted, 0u);
        EXPECT_EQ(LiveQuil(), 1u); // the slot array alone

        ASSERT_EQ(driver.Mount(onDevice, u'D', MOUNT_DEVICE), STATUS_SUCCESS);
        Kernel::FileObject* disk = driver.OpenDisk(u'D');
        Kernel::GET_LENGTH_INFORMATION length{};
        std::uint64_t count = 0;
        EXPECT_EQ(Kernel::IoDeviceControl(disk, Kernel::IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                                          &count),
                  STATUS_SUCCESS);
        EXPECT_EQ(std::uint64_t(length.Length), VOLUME);
        Kernel::IoCloseDevice(disk);
        ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    }
}

} // namespace
