/*
 * Takes a locked region from Commit through Lock to Release and checks it against what the kernel
 * reports in /proc/self, not just against the object's own answers. Memory must be committed
 * before it can be locked. The VmLck total, the flags of the mapping and a forked child act as
 * outside witnesses that the bytes are pinned, left out of core dumps and wiped on fork.
 */
#include "platform/system/LockedMemory.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/LockingIsReal.h"

namespace {

// Bytes of the calling process that are locked in memory (VmLck).
long LockedKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // stol skips the padding after the label and stops at the unit, so "VmLck:     12 kB" gives
    // 12.
    while (std::getline(status, line))
        if (line.rfind("VmLck:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

TEST(LockedMemory, CommitLockAndRelease)
{
    const long before = LockedKiB();
    Platform::LockedMemory m;
    ASSERT_TRUE(m.Commit(10240));
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m.data()) % page, 0u);
    const auto* bytes = static_cast<const std::uint8_t*>(m.data());
    for (std::size_t i = 0; i < m.size(); ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    ASSERT_TRUE(m.Lock()) << std::strerror(errno);
    EXPECT_TRUE(m.IsLocked());
#if LOCKING_IS_REAL
    // 10240 bytes fill 2.5 pages of 4 KiB, so three pages are locked, which is 12 KiB. Larger
    // pages lock more, hence a lower bound.
    EXPECT_GE(LockedKiB() - before, 12); // three pages
#endif

    std::memset(m.data(), 0xA5, m.size());
    Platform::LockedMemory moved = std::move(m);
    EXPECT_EQ(m.data(), nullptr);
    moved.Release();
    EXPECT_EQ(moved.data(), nullptr);
    EXPECT_EQ(LockedKiB(), before);
}

// The VmFlags of the mapping that holds address, each with a space on both sides.
std::string MappingFlags(const void* address)
{
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.starts_with("VmFlags:") && inside)
            return line.substr(8) + " ";
        const std::size_t dash = line.find('-');
        const std::size_t space = line.find(' ');
        // A header such as "7f00-7f03 rw-p 0 00:00 0" has its dash before the first space and its
        // colon after it. "Size: 12 kB" has no dash and is passed over.
        if (dash != std::string::npos && space != std::string::npos && dash < space && line.find(':') > space) {
            const auto start = std::stoull(line.substr(0, dash), nullptr, 16);
            const auto end = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            // The end address is exclusive. The result holds until the next header, so it still
            // applies when the VmFlags line of this mapping comes up.
            inside = start <= wanted && wanted < end;
        }
    }
    return {};
}

// Secrets reach neither a core dump nor a child process: the child of a fork finds the region
// zeroed while the parent keeps its bytes.
TEST(LockedMemory, SecretsStayOutOfCoreDumpsAndForkedChildren)
{
    Platform::LockedMemory m;
    ASSERT_TRUE(m.Commit(10240));
    ASSERT_TRUE(m.Lock()) << std::strerror(errno);
    std::memset(m.data(), 0xA5, m.size());
    const std::string flags = MappingFlags(m.data());
    EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;
    EXPECT_NE(flags.find(" wf "), std::string::npos) << flags;
#if LOCKING_IS_REAL
    EXPECT_NE(flags.find(" lo "), std::string::npos) << flags;
#endif

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it never runs the rest of the test or the exit handlers
    // it inherited.
    if (child == 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(m.data());
        for (std::size_t i = 0; i < m.size(); ++i)
            if (bytes[i] != 0)
                _exit(1);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw the parent's bytes";
    EXPECT_EQ(static_cast<const std::uint8_t*>(m.data())[m.size() - 1], 0xA5);
}

TEST(LockedMemory, LockWithoutRegionFails)
{
    Platform::LockedMemory m;
    errno = 0;
    EXPECT_FALSE(m.Lock());
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(m.Commit(0));
}

} // namespace
