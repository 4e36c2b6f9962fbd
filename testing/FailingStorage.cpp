/*
 * Builds storage that takes writes but runs out of room when they are flushed: a small tmpfs holds
 * a sparse file, a loop device exposes it, and ext4 is mounted on top. Each layer needs the one
 * below, so the constructor stops at the first failure and keeps its reason in problem_.
 */
#include "testing/FailingStorage.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/VolumeTools.h"

namespace DriverTest {

namespace fs = std::filesystem;

SmallTmpfs::SmallTmpfs(fs::path folder, std::uint64_t bytes) : folder_(std::move(folder))
{
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_)
        problem_ = std::string("a tmpfs cannot be mounted: ") + std::strerror(errno);
}

SmallTmpfs::~SmallTmpfs()
{
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
}

FlushFailingExt4::FlushFailingExt4(const fs::path& under)
    : storage_(under / "storage", 1u << 20), folder_(under / "ext4")
{
    if (!storage_.Ready()) {
        problem_ = storage_.Problem();
        return;
    }
    // 64 MiB that the 1 MiB underneath cannot hold; a 16 MiB journal takes a few MiB of writes
    // in one transaction, and nothing is committed before the flush asks for it.
    const fs::path file = storage_.Folder() / "ext4.img";
    const int created = ::creat(file.c_str(), 0600);
    if (created >= 0)
        ::close(created);
    std::error_code ec;
    // Only the length grows; the tmpfs gives up pages as blocks are written.
    fs::resize_file(file, 64u << 20, ec);
    if (ec || !NT_SUCCESS(loop_.Attach(file, false, true))) {
        problem_ = "no loop device over a file in a tmpfs";
        return;
    }
    // The lazy options leave the inode tables and most of the 16 MiB journal unwritten, as zeroing
    // them could already fill the 1 MiB.
    const ProgramResult made = RunProgram({"mkfs.ext4", "-q", "-F", "-J", "size=16", "-E",
                                           "lazy_itable_init=1,lazy_journal_init=1,nodiscard", loop_.Path().string()});
    if (made.exitCode != 0) {
        problem_ = "mkfs.ext4 failed: " + made.output;
        return;
    }
    fs::create_directories(folder_, ec);
    mounted_ = ::mount(loop_.Path().c_str(), folder_.c_str(), "ext4", 0, "data=journal,commit=600") == 0;
    if (!mounted_)
        problem_ = std::string("ext4 with journalled data cannot be mounted: ") + std::strerror(errno);
}

// From the top down: ext4, then the loop device, and the tmpfs last through its own member's
// destructor.
FlushFailingExt4::~FlushFailingExt4()
{
    if (mounted_)
        ::umount2(folder_.c_str(), MNT_DETACH);
    loop_.Release();
}

} // namespace DriverTest
