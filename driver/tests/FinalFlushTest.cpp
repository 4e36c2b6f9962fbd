// The worker's final flush at a dismount: everything written reaches the image's storage, or the
// dismount answers an I/O error (the disk is released all the same). In-process, with the image
// on storage that fails at the flush (root and loop devices).
#include <gtest/gtest.h>

#include "testing/DriverHarness.h"
#include "testing/FailingStorage.h"
#include "testing/VolumeTools.h"

namespace {

using namespace DriverTest;

TEST(FinalFlush, AFailedFinalFlushOfTheImageFailsTheDismount)
{
    if (auto reason = LoopUnavailableReason())
        GTEST_SKIP() << "storage that fails at the flush: " << *reason;
    if (FindProgram("mkfs.ext4").empty())
        GTEST_SKIP() << "mkfs.ext4 is not installed";
    TempFolder dir;
    FlushFailingExt4 storage(dir.Path());
    if (!storage.Ready())
        GTEST_SKIP() << "storage that fails at the flush: " << storage.Problem();
    const TestImage image = CreateImage(storage.Folder() / "lost.img", {.volumeBytes = 4u << 20, .sparse = true});

    DriverHarness driver;
    ASSERT_EQ(driver.Mount(image, u'W'), STATUS_SUCCESS);
    Kernel::FileObject* disk = driver.OpenDisk(u'W');
    const std::vector<std::uint8_t> data = Pattern(2u << 20, 8);
    std::uint64_t written = 0;
    // Accepted by the image's file system, which has not found out yet that it cannot keep them.
    EXPECT_EQ(Kernel::IoWriteDevice(disk, 0, data.data(), std::uint32_t(data.size()), &written), STATUS_SUCCESS);
    Kernel::IoCloseDevice(disk);

    EXPECT_EQ(driver.Dismount(0), STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(driver.Count().mounted, 0u);
    EXPECT_TRUE(driver.List().empty());
    driver.CloseControl();
    driver.Unload();
    EXPECT_EQ(LiveQuil(), 0u);
}

} // namespace
