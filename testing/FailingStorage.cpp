#include "testing/FailingStorage.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/VolumeTools.h"

namespace DriverTest {

namespace fs = std::filesystem;

SmallTmpfs::SmallTmpfs(fs::path folder, std::uint64_t bytes) : m_folder(std::move(folder))
{
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!m_mounted)
        m_problem = std::string("a tmpfs cannot be mounted: ") + std::strerror(errno);
}

SmallTmpfs::~SmallTmpfs()
{
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

FlushFailingExt4::FlushFailingExt4(const fs::path& under)
    : m_storage(under / "storage", 1u << 20), m_folder(under / "ext4")
{
    if (!m_storage.Ready()) {
        m_problem = m_storage.Problem();
        return;
    }
    // 64 MiB that the 1 MiB underneath cannot hold; a 16 MiB journal takes a few MiB of writes
    // in one transaction, and nothing is committed before the flush asks for it.
    const fs::path file = m_storage.Folder() / "ext4.img";
    const int created = ::creat(file.c_str(), 0600);
    if (created >= 0)
        ::close(created);
    std::error_code ec;
    fs::resize_file(file, 64u << 20, ec);
    if (ec || !NT_SUCCESS(m_loop.Attach(file, false, true))) {
        m_problem = "no loop device over a file in a tmpfs";
        return;
    }
    const ProgramResult made = RunProgram({"mkfs.ext4", "-q", "-F", "-J", "size=16", "-E",
                                           "lazy_itable_init=1,lazy_journal_init=1,nodiscard",
                                           m_loop.Path().string()});
    if (made.exitCode != 0) {
        m_problem = "mkfs.ext4 failed: " + made.output;
        return;
    }
    fs::create_directories(m_folder, ec);
    m_mounted = ::mount(m_loop.Path().c_str(), m_folder.c_str(), "ext4", 0, "data=journal,commit=600") == 0;
    if (!m_mounted)
        m_problem = std::string("ext4 with journalled data cannot be mounted: ") + std::strerror(errno);
}

FlushFailingExt4::~FlushFailingExt4()
{
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
    m_loop.Release();
}

} // namespace DriverTest
