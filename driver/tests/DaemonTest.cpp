// The real quillon40 under a private root: the socket protocol, FUSE disk files read and
// written with pread/pwrite, listing, dismount, stop, a clean namespace, refused second handles,
// images held exclusively, and a restart after a crash.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "base/SecureZero.h"
#include "crypto/ImageHeader.h"
#include "testing/DaemonFixture.h"
#include "testing/TestImage.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

class Daemon : public DaemonFixture {};

struct AlignedBuffer {
    explicit AlignedBuffer(std::size_t bytes)
        : data(static_cast<std::uint8_t*>(std::aligned_alloc(4096, bytes))), size(bytes)
    {
    }
    ~AlignedBuffer() { std::free(data); }
    std::uint8_t* data;
    std::size_t size;
};

bool NamespaceIsClean(const fs::path& ns)
{
    std::error_code ec;
    if (IsMountPoint(ns / "Device/QXVirtualDisks"))
        return false;
    for (const char* dir : {"Device", "DosDevices"})
        if (fs::exists(ns / dir) && !fs::is_empty(ns / dir, ec))
            return false;
    return true;
}

TEST_F(Daemon, MountsBothFormatsAndCiphersServesTheFuseFilesAndStopsClean)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());

    struct Disk {
        char letter;
        std::uint32_t format, cipher;
    };
    const Disk disks[] = {{'E', 2, 1}, {'F', 2, 2}, {'G', 1, 1}, {'H', 1, 2}};
    std::vector<TestImage> images;
    for (const Disk& d : disks) {
        images.push_back(CreateImage(
            root.Path() / (std::string(1, d.letter) + ".img"),
            {.format = d.format, .cipher = d.cipher, .volumeBytes = 1 << 20, .seed = std::uint32_t(d.letter)}));
        const auto answer = client->Request(IOCTL_QX_MOUNT, MountRequestFor(images.back(), char16_t(d.letter), 0), 0);
        ASSERT_EQ(answer.status, STATUS_SUCCESS) << d.letter;
        EXPECT_EQ(answer.count, 0u);
    }

    for (std::size_t i = 0; i < images.size(); ++i) {
        const char letter = disks[i].letter;
        SCOPED_TRACE(std::string(1, letter));
        const TestImage& image = images[i];
        struct stat st {};
        ASSERT_EQ(::stat(daemon.DiskFile(letter).c_str(), &st), 0);
        EXPECT_EQ(std::uint64_t(st.st_size), image.params.volumeBytes);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The letter is a loop device over the disk's file (or the file itself without loop devices).
        EXPECT_EQ(FileBehindLink(daemon.Link(letter)), daemon.DiskFile(letter));

        // Each open of the disk's file is an open of the disk.
        std::uint32_t before = 0, opens = 0;
        IdOf(client->List(), char16_t(letter), &before);
        const int direct = ::open(daemon.DiskFile(letter).c_str(), O_RDONLY);
        ASSERT_GE(direct, 0) << std::strerror(errno);
        IdOf(client->List(), char16_t(letter), &opens);
        EXPECT_EQ(opens, before + 1);
        ::close(direct);

        const int fd = ::open(daemon.Link(letter).c_str(), O_RDWR | O_DIRECT);
        ASSERT_GE(fd, 0) << std::strerror(errno);

        AlignedBuffer data(65536 + 4096);
        const auto plain = Pattern(data.size, std::uint32_t(i));
        std::memcpy(data.data, plain.data(), plain.size());
        ASSERT_EQ(::pwrite(fd, data.data, data.size, 8192), ssize_t(data.size)) << std::strerror(errno);
        EXPECT_EQ(::fsync(fd), 0); // reaches the disk's worker as a flush of the image
        std::memset(data.data, 0, data.size);
        ASSERT_EQ(::pread(fd, data.data, data.size, 8192), ssize_t(data.size));
        EXPECT_EQ(std::memcmp(data.data, plain.data(), plain.size()), 0);

        // The image holds what the crypto core's engine makes of it.
        std::vector<std::uint8_t> expected(plain.size());
        const std::uint64_t position = image.dataOffset + 8192;
        image.Engine()->Encrypt(position / 512 - 1, std::uint32_t(plain.size() / 512), plain.data(), expected.data());
        EXPECT_EQ(ReadFileBytes(image.path, position, expected.size()), expected);

        // A block device's rules: unaligned requests fail, reads end at the end. (The disk's own
        // file takes unaligned requests; see below.)
        if (IsBlockDevice(daemon.Link(letter))) {
            EXPECT_EQ(::pread(fd, data.data, 100, 0), -1);
        }
        EXPECT_EQ(::pread(fd, data.data, 4096, off_t(image.params.volumeBytes)), 0);
        EXPECT_EQ(::pread(fd, data.data, 8192, off_t(image.params.volumeBytes - 4096)), 4096);
        ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the release reaches the disk
    const auto listing = client->List();
    std::size_t records = 0;
    for (std::size_t at = 0; at + sizeof(DiskRecord) <= listing.size(); ++records) {
        DiskRecord record;
        std::memcpy(&record, listing.data() + at, sizeof record);
        // Packed fields are copied out (unary +) before gtest binds them to references.
        EXPECT_EQ(+record.diskId, records);
        EXPECT_EQ(+record.openCount, IsBlockDevice(daemon.Link(char(record.driveLetter))) ? 1u : 0u); // the loop's
        EXPECT_EQ(+record.imageSize, images[records].FileSize());
        at += sizeof record + record.pathLength;
    }
    EXPECT_EQ(records, images.size());

    for (const Disk& d : disks)
        EXPECT_EQ(client->Dismount(IdOf(client->List(), char16_t(d.letter))), STATUS_SUCCESS);
    EXPECT_TRUE(fs::is_empty(daemon.Namespace() / "Device/QXVirtualDisks"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(daemon.Link('E'))));
    client.reset();
    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_TRUE(NamespaceIsClean(daemon.Namespace()));
}

// The disk's file takes any offset, length and buffer, as a regular file does: the kernel cuts a
// direct request from an unaligned buffer at page boundaries, and the pieces the host gets start
// and end inside sectors (two of them sharing a sector, served at once).
TEST_F(Daemon, TheDiskFileTakesUnalignedReadsAndWritesAndLeavesTheBytesAroundThemAlone)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    constexpr std::size_t DISK = 8 << 20;
    const TestImage image = CreateImage(root.Path() / "u.img", {.volumeBytes = DISK, .seed = 9});
    ASSERT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'U', 0), 0).status, STATUS_SUCCESS);
    const int fd = ::open(daemon.DiskFile('U').c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << std::strerror(errno);

    // What the disk should hold, starting from a known background written aligned.
    std::vector<std::uint8_t> model = Pattern(DISK, 1);
    {
        AlignedBuffer all(DISK);
        std::memcpy(all.data, model.data(), DISK);
        ASSERT_EQ(::pwrite(fd, all.data, DISK, 0), ssize_t(DISK)) << std::strerror(errno);
    }

    struct Case {
        std::size_t offset, size, bufferShift;
    };
    const Case cases[] = {
        {0, 1 << 20, 16}, // aligned on the disk, not in memory
        {1000, 1 << 20, 16},
        {(3 << 20) + 1, (4 << 20) + 100, 3}, // odd at both ends
        {DISK - 700, 600, 1},                // near the end
        {5000, 16, 7},                       // inside one sector
        {(1 << 20) + 512, 4096 + 512, 0},    // aligned, the unchanged path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        const auto bytes = Pattern(c.size, std::uint32_t(c.offset + c.size));
        std::vector<std::uint8_t> buffer(c.size + 4096 + 16);
        std::uint8_t* const at =
            buffer.data() + (4096 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 4096) + c.bufferShift;
        std::memcpy(at, bytes.data(), c.size);
        ASSERT_EQ(::pwrite(fd, at, c.size, off_t(c.offset)), ssize_t(c.size)) << std::strerror(errno);
        std::memcpy(model.data() + c.offset, bytes.data(), c.size);

        // Read back with the bytes around it, into a buffer off alignment by a different amount.
        const std::size_t from = c.offset >= 300 ? c.offset - 300 : 0;
        const std::size_t to = std::min(DISK, c.offset + c.size + 300);
        std::vector<std::uint8_t> back(to - from + 4096 + 16);
        std::uint8_t* const into =
            back.data() + (4096 - reinterpret_cast<std::uintptr_t>(back.data()) % 4096) + (c.bufferShift + 5) % 16;
        ASSERT_EQ(::pread(fd, into, to - from, off_t(from)), ssize_t(to - from)) << std::strerror(errno);
        EXPECT_EQ(std::memcmp(into, model.data() + from, to - from), 0);
    }
    EXPECT_EQ(::fsync(fd), 0);

    // A read across the end stops at the end; the whole disk is what was written, nothing more.
    std::vector<std::uint8_t> tail(4096 + 1);
    EXPECT_EQ(::pread(fd, tail.data() + 1, 4096, off_t(DISK - 100)), 100);
    EXPECT_EQ(std::memcmp(tail.data() + 1, model.data() + DISK - 100, 100), 0);
    AlignedBuffer all(DISK);
    ASSERT_EQ(::pread(fd, all.data, DISK, 0), ssize_t(DISK));
    EXPECT_EQ(std::memcmp(all.data, model.data(), DISK), 0);
    ::close(fd);

    // And it reached the image through the cipher.
    std::vector<std::uint8_t> expected(DISK);
    image.Engine()->Encrypt(image.dataOffset / 512 - 1, std::uint32_t(DISK / 512), model.data(), expected.data());
    EXPECT_EQ(ReadFileBytes(image.path, image.dataOffset, DISK), expected);
    client.reset();
    EXPECT_EQ(daemon.Stop(), 0);
}

TEST_F(Daemon, AnImageSealedWithAPasswordMountsWithTheKeyItsUnlockGives)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());

    // As the manager does it: seal with the password bytes, unlock by trial, send the result.
    TestImage image = CreateImage(root.Path() / "pw.img", {.cipher = 2, .seed = 77});
    Header sealed = image.decrypted;
    const std::uint8_t password[] = "correct horse";
    ASSERT_TRUE(Tessel::SealHeaderV4(sealed.data(), password, sizeof password - 1, 2));
    WriteFileBytes(image.path, 0, std::vector<std::uint8_t>(sealed.begin(), sealed.end()));
    Tessel::HeaderUnlockResult unlocked{};
    Header work = sealed;
    ASSERT_TRUE(Tessel::UnlockHeader(work.data(), password, sizeof password - 1, unlocked));
    std::memcpy(image.headerKey, unlocked.headerKey, 32);
    std::memcpy(image.headerIv, unlocked.headerIv, 16);
    image.params.cipher = unlocked.cipher;
    image.params.format = unlocked.format;
    Base::SecureZeroObject(unlocked);

    auto request = MountRequestFor(image, u'P', MOUNT_READ_ONLY);
    EXPECT_EQ(client->Request(IOCTL_QX_MOUNT, request, 0).status, STATUS_SUCCESS);
    struct stat st {};
    ASSERT_EQ(::stat(daemon.DiskFile('P').c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    EXPECT_LT(::open(daemon.DiskFile('P').c_str(), O_RDWR), 0); // read-only disk
    EXPECT_EQ(errno, EROFS);
    const int fd = ::open(daemon.DiskFile('P').c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<std::uint8_t> buffer(4096);
    EXPECT_EQ(::pread(fd, buffer.data(), buffer.size(), 0), 4096);
    ::close(fd);
    // A wrong password's key fails; the status comes through the socket unchanged.
    fs::copy_file(image.path, root.Path() / "pw2.img");
    image.path = root.Path() / "pw2.img";
    request = MountRequestFor(image, u'Q', 0);
    request[12] ^= 1;
    EXPECT_EQ(client->Request(IOCTL_QX_MOUNT, request, 0).status, STATUS_WRONG_PASSWORD);
    client.reset();
    EXPECT_EQ(daemon.Stop(), 0); // unload dismounts P
    EXPECT_TRUE(NamespaceIsClean(daemon.Namespace()));
}

TEST_F(Daemon, OneControlHandleAndImagesHeldWithoutSharing)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    ControlClient second(daemon.ControlPath());
    EXPECT_EQ(second.OpenStatus(), STATUS_ACCESS_DENIED);
    EXPECT_TRUE(second.Closed());

    const TestImage image = CreateImage(root.Path() / "held.img", {});
    ASSERT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'S', 0), 0).status, STATUS_SUCCESS);
    const int fd = ::open(image.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(::flock(fd, LOCK_SH | LOCK_NB), 0); // another process cannot share it
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(fd);
    // The same image on a second letter is refused by the same rule.
    EXPECT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'T', 0), 0).status, STATUS_SHARING_VIOLATION);
    EXPECT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'S', 0), 0).status, STATUS_OBJECT_NAME_COLLISION);
    client.reset();
    EXPECT_EQ(daemon.Stop(), 0);
}

TEST_F(Daemon, AKilledDaemonLeavesNothingThatStopsTheNextStart)
{
    const TestImage image = CreateImage(root.Path() / "crash.img", {});
    {
        DriverTest::Daemon first(root.Path());
        ASSERT_TRUE(first.Start(QUILLON40_PROGRAM));
        auto firstClient = ConnectWhenAdmitted(first.ControlPath());
        ASSERT_TRUE(firstClient);
        ASSERT_EQ(firstClient->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'K', 0), 0).status, STATUS_SUCCESS);
        first.Kill();
        first.KeepLeftovers();
        // Left behind: the socket, the links, and the disk file's dead FUSE mount unless the
        // connection guard has already taken it away (it does so as soon as the host is gone).
        EXPECT_TRUE(fs::exists(fs::symlink_status(first.Link('K'))));
        EXPECT_TRUE(fs::exists(first.Namespace() / "Device/QXDiskControl40"));
    }
    // The fixture's daemon is the second start.
    ASSERT_TRUE(daemon.Start(QUILLON40_PROGRAM));
    EXPECT_FALSE(fs::exists(fs::symlink_status(daemon.Link('K'))));
    client = ConnectWhenAdmitted(daemon.ControlPath());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'K', 0), 0).status, STATUS_SUCCESS);
    const int fd = ::open(daemon.DiskFile('K').c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    ::close(fd);
    client.reset();
    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_TRUE(NamespaceIsClean(daemon.Namespace()));
}

} // namespace
