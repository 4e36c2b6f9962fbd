// Images stored on the volumes of other mounted images, two and three levels deep, with the real
// quillon40: the innermost ext4 is written as dd bs=1M conv=fsync writes, taken down as a crash
// would (its journal not replayed), dismounted, and mounted again with journal recovery while
// every outer disk serves the inner one's I/O; then all of them are dismounted, inner first.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "LetterFixture.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t DATA_BYTES = 256u << 20;
constexpr std::uint64_t INNER_VOLUME = 320ull << 20;
constexpr std::uint64_t LEVEL_GROWTH = 64ull << 20; // each outer volume: the image inside and its file system
constexpr unsigned long SHUTDOWN = _IOR('X', 125, std::uint32_t); // the file systems' shutdown request
constexpr std::uint32_t SHUTDOWN_LOG_FLUSH = 1;

// 1 MiB buffered writes and one fsync at the end, as dd bs=1M conv=fsync does.
bool WriteData(const fs::path& path, std::uint32_t seed)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::size_t at = 0; ok && at < DATA_BYTES; at += CHUNK)
        ok = ::write(fd, Pattern(CHUNK, seed + std::uint32_t(at / CHUNK)).data(), CHUNK) == ssize_t(CHUNK);
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool DataMatches(const fs::path& path, std::uint32_t seed)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<std::uint8_t> chunk(CHUNK);
    bool same = true;
    for (std::size_t at = 0; same && at < DATA_BYTES; at += CHUNK)
        same = ::read(fd, chunk.data(), CHUNK) == ssize_t(CHUNK) &&
               chunk == Pattern(CHUNK, seed + std::uint32_t(at / CHUNK));
    ::close(fd);
    return same;
}

// The ext4 superblock of the image's volume, decrypted: true when its journal needs recovery.
bool NeedsRecovery(const TestImage& image)
{
    const std::uint64_t position = image.dataOffset + 1024;
    const auto sealed = ReadFileBytes(image.path, position, 1024);
    if (sealed.size() != 1024)
        return false;
    std::vector<std::uint8_t> superblock(1024);
    image.Engine()->Decrypt(position / 512 - 1, 2, sealed.data(), superblock.data());
    std::uint16_t magic = 0;
    std::uint32_t incompatible = 0;
    std::memcpy(&magic, superblock.data() + 0x38, sizeof magic);
    std::memcpy(&incompatible, superblock.data() + 0x60, sizeof incompatible);
    return magic == 0xEF53 && (incompatible & 0x4) != 0;
}

struct NestingCase {
    const char* name;
    int levels;
};

class NestedImages : public LetterFixture, public ::testing::WithParamInterface<NestingCase> {};

TEST_P(NestedImages, AreMountedWrittenRecoveredAndDismountedInnerFirst)
{
    const int levels = GetParam().levels;
    const char letters[] = {'O', 'P', 'Q'};
    std::vector<TestImage> images;
    fs::path folder = root.Path();
    for (int level = 0; level < levels; ++level) {
        const std::uint64_t volume = INNER_VOLUME + LEVEL_GROWTH * std::uint64_t(levels - 1 - level);
        images.push_back(CreateImage(folder / ("level" + std::to_string(level) + ".img"),
                                     {.volumeBytes = volume, .seed = std::uint32_t(60 + level), .sparse = true}));
        MakeAndMountExt4(images.back(), letters[level]);
        if (HasFatalFailure())
            return;
        folder = Folder(letters[level]);
    }

    const char inner = letters[levels - 1];
    const TestImage& innerImage = images.back();
    ASSERT_TRUE(WriteData(Folder(inner) / "data.bin", 7));

    // Taken down like a crash: what the journal holds stays unreplayed.
    const int dir = ::open(Folder(inner).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    std::uint32_t flags = SHUTDOWN_LOG_FLUSH;
    ASSERT_EQ(::ioctl(dir, SHUTDOWN, &flags), 0) << std::strerror(errno);
    ::close(dir);
    ASSERT_EQ(Dismount(inner), STATUS_SUCCESS);
    EXPECT_TRUE(NeedsRecovery(innerImage));

    // The mount replays the journal through every level.
    ASSERT_EQ(Mount(innerImage, inner), STATUS_SUCCESS);
    ASSERT_EQ(MountedType(Folder(inner)), "ext4");
    EXPECT_TRUE(DataMatches(Folder(inner) / "data.bin", 7));
    ASSERT_EQ(Dismount(inner), STATUS_SUCCESS);
    EXPECT_FALSE(NeedsRecovery(innerImage));

    for (int level = levels - 2; level >= 0; --level)
        EXPECT_EQ(Dismount(letters[level]), STATUS_SUCCESS) << letters[level];
    client.reset();
    EXPECT_EQ(daemon->Stop(), 0);
}

// True once the process is gone but for its exit status: every thread ended.
bool Ended(int pid)
{
    std::error_code ec;
    std::size_t threads = 0;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(pid) / "task", ec), end; !ec && it != end;
         it.increment(ec))
        ++threads;
    std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return ec || (threads <= 1 && close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z');
}

struct StopCase {
    const char* name;
    int signal;
};

class BusyNestedImages : public LetterFixture, public ::testing::WithParamInterface<StopCase> {};

// The service's stop (SIGTERM) and SIGKILL end the daemon while an image on another disk's volume
// is written and flushed: no thread of it waits for a request that only the daemon itself could
// answer. The next start clears what it left and both images mount again.
TEST_P(BusyNestedImages, StopTheDaemonWhichEndsAndTheNextStartMountsThemAgain)
{
    const TestImage outer =
        CreateImage(root.Path() / "outer.img", {.volumeBytes = 192u << 20, .seed = 80, .sparse = true});
    MakeAndMountExt4(outer, 'O');
    if (HasFatalFailure())
        return;
    const TestImage inner =
        CreateImage(Folder('O') / "inner.img", {.volumeBytes = 128u << 20, .seed = 81, .sparse = true});
    MakeAndMountExt4(inner, 'I');
    if (HasFatalFailure())
        return;

    // A writer that keeps the inner disk, and through it the outer one, busy with writes and flushes.
    const fs::path file = Folder('I') / "busy.bin";
    const pid_t writer = ::fork();
    if (writer == 0) {
        const std::vector<std::uint8_t> chunk = Pattern(CHUNK, 9);
        for (;;) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            for (int i = 0; fd >= 0 && i < 16; ++i)
                if (::write(fd, chunk.data(), CHUNK) != ssize_t(CHUNK) || ::fdatasync(fd) != 0)
                    ::_exit(0);
            if (fd < 0)
                ::_exit(0);
            ::close(fd);
        }
    }
    ASSERT_GT(writer, 0);
    while (!fs::exists(file) || fs::file_size(file) < 4 * CHUNK)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const int pid = daemon->Pid();
    client.reset();
    ASSERT_EQ(::kill(pid, GetParam().signal), 0);
    // Waits for the end (a hang shows as a failure after a minute, not as a stuck run).
    bool ended = false;
    for (int attempt = 0; attempt < 600 && !(ended = Ended(pid)); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ended) << "the stopped daemon did not end";
    if (!ended) {
        // Abort the connections it left, so that the run goes on.
        for (const char letter : {'I', 'O'})
            ::umount2(daemon->DiskFile(letter).c_str(), MNT_FORCE);
    }
    daemon->Kill(); // reaps it
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    daemon.reset();

    StartDaemon();
    ASSERT_EQ(Mount(outer, 'O'), STATUS_SUCCESS);
    ASSERT_EQ(MountedType(Folder('O')), "ext4");
    ASSERT_EQ(Mount(inner, 'I'), STATUS_SUCCESS);
    EXPECT_EQ(MountedType(Folder('I')), "ext4");
    EXPECT_EQ(Dismount('I'), STATUS_SUCCESS);
    EXPECT_EQ(Dismount('O'), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Signal, BusyNestedImages,
                         ::testing::Values(StopCase{"Term", SIGTERM}, StopCase{"Kill", SIGKILL}),
                         [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(Depth, NestedImages,
                         ::testing::Values(NestingCase{"TwoLevels", 2}, NestingCase{"ThreeLevels", 3}),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
