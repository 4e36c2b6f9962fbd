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
    bool Ready() const { return mounted_; }
    const std::string& Problem() const { return problem_; }
    const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string problem_;
};

// Files in Folder() take a few MiB of writes, and fdatasync then fails.
class FlushFailingExt4 {
public:
    explicit FlushFailingExt4(const std::filesystem::path& under);
    ~FlushFailingExt4();
    FlushFailingExt4(const FlushFailingExt4&) = delete;
    FlushFailingExt4& operator=(const FlushFailingExt4&) = delete;
    bool Ready() const { return mounted_; }
    const std::string& Problem() const { return problem_; }
    const std::filesystem::path& Folder() const { return folder_; }

private:
    SmallTmpfs storage_;
    Kernel::LoopDevice loop_;
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string problem_;
};

} // namespace DriverTest
