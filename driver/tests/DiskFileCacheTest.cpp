// The disk file's cache with the real quillon40: an image with room for every write is read and
// written through the host's cache behind its loop device, a sparse one keeps direct I/O, and what
// was taken into the cache is in the image, encrypted at its units, once a flush of the block
// device has answered or the disk was dismounted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "LetterFixture.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

constexpr std::uint64_t VOLUME = 4u << 20;

// "1" when the letter's loop device does direct I/O on its file, "0" when it uses the file's cache.
std::string LoopDirectIo(const fs::path& link)
{
    std::error_code ec;
    std::ifstream in(fs::path("/sys/block") / fs::canonical(link, ec).filename() / "loop/dio");
    std::string value;
    in >> value;
    return value;
}

class DiskFileCache : public LetterFixture {
protected:
    // The plaintext of the image's volume at [offset, offset + length), read from the image file
    // itself and decrypted with the engine at the units the bytes lie in.
    std::vector<std::uint8_t> VolumeInImage(const TestImage& image, std::uint64_t offset, std::size_t length)
    {
        std::vector<std::uint8_t> bytes = ReadFileBytes(image.path, image.dataOffset + offset, length);
        image.Engine()->DecryptInPlace((image.dataOffset + offset) / 512 - 1, std::uint32_t(length / 512),
                                       bytes.data());
        return bytes;
    }
};

TEST_F(DiskFileCache, ImagesWithRoomUseTheCacheAndSparseImagesDirectIo)
{
    const struct {
        const char* name;
        std::uint64_t volumeBytes;
        bool sparse;
        const char* directIo;
    } cases[] = {
        {"written image", VOLUME, false, "0"},
        {"sparse image", VOLUME, true, "1"},
        {"written image ending inside a sector", VOLUME + 100, false, "0"},
    };
    char letter = 'K';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestImage image = CreateImage(root.Path() / (std::string(1, letter) + ".img"),
                                            {.volumeBytes = c.volumeBytes, .sparse = c.sparse});
        ASSERT_EQ(Mount(image, letter), STATUS_SUCCESS);
        EXPECT_EQ(LoopDirectIo(Link(letter)), c.directIo);
        // The block device has the disk's whole sectors, and the disk file holds them also where
        // the kernel keeps the file's size itself.
        struct stat st {};
        ASSERT_EQ(::stat(daemon->DiskFile(letter).c_str(), &st), 0);
        EXPECT_GE(std::uint64_t(st.st_size), VOLUME);
        const int fd = ::open(Link(letter).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(std::uint64_t(::lseek(fd, 0, SEEK_END)), VOLUME);
        ::close(fd);
        EXPECT_EQ(Dismount(letter), STATUS_SUCCESS);
        ++letter;
    }
}

TEST_F(DiskFileCache, CachedWritesAreInTheImageOnceAFlushAnswersOrTheDiskIsDismounted)
{
    const struct {
        const char* name;
        bool flush; // fsync of the block device; else close and dismount
    } cases[] = {{"flush", true}, {"dismount", false}};
    char letter = 'M';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestImage image = CreateImage(root.Path() / (std::string(1, letter) + ".img"), {.volumeBytes = VOLUME});
        ASSERT_EQ(Mount(image, letter), STATUS_SUCCESS);
        ASSERT_EQ(LoopDirectIo(Link(letter)), "0");
        // A long run across many pages and a lone page that starts inside the image's host pages.
        const std::vector<std::uint8_t> run = Pattern(1u << 20, 11), page = Pattern(4096, 12);
        const int fd = ::open(Link(letter).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, run.data(), run.size(), 512 * 1024), ssize_t(run.size()));
        ASSERT_EQ(::pwrite(fd, page.data(), page.size(), VOLUME - 8192), ssize_t(page.size()));
        if (c.flush) {
            ASSERT_EQ(::fsync(fd), 0);
            EXPECT_EQ(VolumeInImage(image, 512 * 1024, run.size()), run);
            EXPECT_EQ(VolumeInImage(image, VOLUME - 8192, page.size()), page);
        }
        ::close(fd);
        ASSERT_EQ(Dismount(letter), STATUS_SUCCESS);
        EXPECT_EQ(VolumeInImage(image, 512 * 1024, run.size()), run);
        EXPECT_EQ(VolumeInImage(image, VOLUME - 8192, page.size()), page);
        ++letter;
    }
}

} // namespace
