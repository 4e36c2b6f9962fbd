#include "platform/system/LockedMemory.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// AddressSanitizer turns mlock into a no-op.
#if defined(__SANITIZE_ADDRESS__)
#define LOCKING_IS_REAL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOCKING_IS_REAL 0
#endif
#endif
#ifndef LOCKING_IS_REAL
#define LOCKING_IS_REAL 1
#endif

namespace {

// Bytes of the calling process that are locked in memory (VmLck).
long LockedKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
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
    EXPECT_GE(LockedKiB() - before, 12); // three pages
#endif

    std::memset(m.data(), 0xA5, m.size());
    Platform::LockedMemory moved = std::move(m);
    EXPECT_EQ(m.data(), nullptr);
    moved.Release();
    EXPECT_EQ(moved.data(), nullptr);
    EXPECT_EQ(LockedKiB(), before);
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
