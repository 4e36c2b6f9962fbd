// A small file system mounted in a private folder for one test, so that running out of room is
// real: tmpfs of a given size, or ext2 on a loop device (ext2 cannot reserve blocks, so files on
// it are only ever extended sparse). Needs root; unmounted at the end.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "testing/FileText.h"
#include "testing/ServiceTestSupport.h"
#include "testing/TempFolder.h"

namespace ManagerTest {

class SmallFileSystem {
public:
    enum class Kind { Tmpfs, Ext2 };

    SmallFileSystem(Kind kind, std::uint64_t bytes) : mountPoint_(folder_ / "fs")
    {
        if (!ServiceTest::IsRoot()) {
            reason_ = "mounting a file system needs root";
            return;
        }
        std::filesystem::create_directory(mountPoint_);
        if (kind == Kind::Tmpfs) {
            const std::string options = "size=" + std::to_string(bytes);
            if (::mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
                reason_ = std::string("tmpfs cannot be mounted: ") + std::strerror(errno);
                return;
            }
        } else {
            const std::filesystem::path mkfs = Program("mkfs.ext2");
            if (mkfs.empty()) {
                reason_ = "mkfs.ext2 (e2fsprogs) is not installed";
                return;
            }
            const std::filesystem::path backing = folder_ / "ext2.fs";
            WriteFile(backing, "");
            std::filesystem::resize_file(backing, bytes);
            // No blocks reserved for root, so that root runs out of room where everyone does.
            const auto made = ServiceTest::RunProcess({mkfs.string(), "-q", "-F", "-m", "0", backing.string()});
            if (made.exitCode != 0) {
                reason_ = "mkfs.ext2 failed: " + made.err;
                return;
            }
            const auto mounted = ServiceTest::RunProcess(
                {Program("mount").string(), "-t", "ext2", "-o", "loop", backing.string(), mountPoint_.string()});
            if (mounted.exitCode != 0) {
                reason_ = "ext2 on a loop device cannot be mounted (no loop devices?): " + mounted.err;
                return;
            }
        }
        mounted_ = true;
    }

    ~SmallFileSystem()
    {
        if (mounted_ && ::umount2(mountPoint_.c_str(), 0) != 0)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
    }

    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Why the file system is not there; empty when it is mounted.
    const std::string& SkipReason() const { return reason_; }
    std::filesystem::path operator/(const std::string& name) const { return mountPoint_ / name; }

    // The room left for an unprivileged writer.
    std::uint64_t Free() const
    {
        struct statvfs info {};
        ::statvfs(mountPoint_.c_str(), &info);
        return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }

private:
    static std::filesystem::path Program(const std::string& name)
    {
        for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
            if (::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0)
                return std::filesystem::path(folder) / name;
        return {};
    }

    QuillonTest::TempFolder folder_;
    std::filesystem::path mountPoint_;
    bool mounted_ = false;
    std::string reason_;
};

} // namespace ManagerTest
