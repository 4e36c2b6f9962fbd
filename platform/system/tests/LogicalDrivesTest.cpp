/*
 * Builds a private DosDevices folder and checks that GetLogicalDrives turns its drive letter links
 * into a bit mask, with A as bit 0, and ignores the other entries.
 */
#include "platform/system/LogicalDrives.h"

#include "testing/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

TEST(LogicalDrives, AreTheLetterLinksOfTheNamespaceInAnyCaseAndNothingElse)
{
    ServiceTest::TempRoot root;
    ServiceTest::ScopedRoot scoped(root.Path());
    EXPECT_EQ(Platform::GetLogicalDrives(), 0u) << "no namespace yet";

    const fs::path links = root / "run/quillon/DosDevices";
    fs::create_directories(links);
    fs::create_symlink(root / "run/quillon/Device/QXVirtualDisks/DiskQ", links / "Q:"); // dangling still counts
    fs::create_symlink("/", links / "c:");
    fs::create_symlink(root / "run/quillon/Device/QXDiskControl40", links / "QXDiskControl40");
    for (const char* notALetter : {"AB:", "1:", "Z", "[:"})
        std::ofstream(links / notALetter).put('x');
    // Q is bit 16 and C is bit 2, so the mask is 0x10004; the lower-case link counts as C.
    EXPECT_EQ(Platform::GetLogicalDrives(), (1u << ('Q' - 'A')) | (1u << ('C' - 'A')));
}
