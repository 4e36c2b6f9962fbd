// Storage for image files that accepts writes and then fails to keep them: a file system of a
// fixed small size (tmpfs), and ext4 with journalled data on a loop device over a file in one,
// whose writes go to its page cache and fail at the flush, when the journal finds no room.
// Needs root and loop devices; Ready() is false, with Problem() saying why, where they fail.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/kernel/LoopDevice.h"

namespace DriverTest {

class SmallTmpfs {
public:
    SmallTmpfs(std::filesystem::path folder, std::uint64_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool Ready() const { return m_mounted; }
    const std::string& Problem() const { return m_problem; }
    const std::filesystem::path& Folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_problem;
};

// Files in Folder() take a few MiB of writes, and fdatasync then fails.
class FlushFailingExt4 {
public:
    explicit FlushFailingExt4(const std::filesystem::path& under);
    ~FlushFailingExt4();
    FlushFailingExt4(const FlushFailingExt4&) = delete;
    FlushFailingExt4& operator=(const FlushFailingExt4&) = delete;
    bool Ready() const { return m_mounted; }
    const std::string& Problem() const { return m_problem; }
    const std::filesystem::path& Folder() const { return m_folder; }

private:
    SmallTmpfs m_storage;
    Kernel::LoopDevice m_loop;
    std::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_problem;
};

} // namespace DriverTest
