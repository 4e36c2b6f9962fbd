// Images over 2 TiB: a sector's unit number is the full 64-bit (file position / 512) - 1 however
// the requests around file sector 2^32 are cut, for writes and for reads, in both formats.
#include <gtest/gtest.h>

#include <fstream>

#include "GcryptXts.h"
#include "testing/DriverHarness.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

constexpr std::uint64_t SECTOR = 512;
constexpr std::uint64_t FILE_SECTOR_2_32 = std::uint64_t{1} << 32;
constexpr std::uint64_t FIRST = FILE_SECTOR_2_32 - 3; // the window of file sectors written
constexpr std::uint32_t SECTORS = 6;

// One sector of the image decrypted on its own. V4: libgcrypt's XTS, data unit number = tweak
// base + unit. V3: the crypto core's engine, one unit per call.
std::vector<std::uint8_t> DecryptOneSector(const TestImage& image, std::uint64_t unit, std::vector<std::uint8_t> cipher)
{
    if (image.params.format == QX_HEADER_FORMAT_V3) {
        image.Engine()->DecryptInPlace(unit, 1, cipher.data());
        return cipher;
    }
    return GcryptXts(image, unit, cipher, false);
}

TEST(LargeImage, SectorsAroundFileSector2To32KeepTheirUnitHoweverRequestsAreCut)
{
    DriverHarness driver;
    TempFolder dir;
    {
        std::ofstream(dir.Path() / "probe");
        std::error_code ec;
        fs::resize_file(dir.Path() / "probe", std::uint64_t{3} << 40, ec);
        if (ec)
            GTEST_SKIP() << "the temporary file system cannot hold a sparse file of 3 TiB: " << ec.message();
        fs::remove(dir.Path() / "probe");
    }
    struct Combination {
        std::uint32_t format, cipher;
    };
    for (const Combination c : {Combination{QX_HEADER_FORMAT_V4, 1}, Combination{QX_HEADER_FORMAT_V4, 2},
                                Combination{QX_HEADER_FORMAT_V3, 1}, Combination{QX_HEADER_FORMAT_V3, 2}}) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " cipher " << c.cipher);
        const std::uint64_t dataOffset = c.format == QX_HEADER_FORMAT_V4 ? 1024 : 512;
        // Sparse: 2 TiB + 1 MiB of file, a few sectors of it ever written.
        const TestImage image =
            CreateImage(dir.Path() / "big.img", {.format = c.format,
                                                 .cipher = c.cipher,
                                                 .volumeBytes = (std::uint64_t{2} << 40) + (1 << 20) - dataOffset,
                                                 .sparse = true});
        ASSERT_EQ(driver.Mount(image, u'L'), STATUS_SUCCESS);
        Kernel::FileObject* disk = driver.OpenDisk(u'L');
        const std::uint64_t diskStart = FIRST * SECTOR - dataOffset;

        // Every cut of the window into two requests (a cut at either end is one request).
        for (std::uint32_t cut = 0; cut <= SECTORS; ++cut) {
            SCOPED_TRACE(testing::Message() << "cut after " << cut << " sectors");
            const std::vector<std::uint8_t> plain = Pattern(SECTORS * SECTOR, cut + 1);
            std::uint64_t count = 0;
            for (auto [from, to] : {std::pair{0u, cut}, std::pair{cut, SECTORS}}) {
                if (from == to)
                    continue;
                ASSERT_EQ(Kernel::IoWriteDevice(disk, diskStart + from * SECTOR, plain.data() + from * SECTOR,
                                                (to - from) * std::uint32_t(SECTOR), &count),
                          STATUS_SUCCESS);
            }
            for (std::uint32_t s = 0; s < SECTORS; ++s) {
                const std::uint64_t fileSector = FIRST + s;
                const auto stored = ReadFileBytes(image.path, fileSector * SECTOR, SECTOR);
                const std::vector<std::uint8_t> expected(plain.begin() + s * SECTOR, plain.begin() + (s + 1) * SECTOR);
                EXPECT_TRUE(DecryptOneSector(image, fileSector - 1, stored) == expected)
                    << "file sector " << fileSector;
            }
            std::vector<std::uint8_t> back(plain.size());
            for (auto [from, to] : {std::pair{0u, cut}, std::pair{cut, SECTORS}}) {
                if (from == to)
                    continue;
                ASSERT_EQ(Kernel::IoReadDevice(disk, diskStart + from * SECTOR, back.data() + from * SECTOR,
                                               (to - from) * std::uint32_t(SECTOR), &count),
                          STATUS_SUCCESS);
            }
            EXPECT_TRUE(back == plain);
        }
        Kernel::IoCloseDevice(disk);
        ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    }
}

} // namespace
