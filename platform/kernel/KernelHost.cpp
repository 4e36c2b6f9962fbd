#include "platform/kernel/KernelHost.h"
#include "platform/kernel/ServiceLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/FuseDiskFile.h"
#include "platform/kernel/MountPointManager.h"
#include "platform/kernel/ObjectNamespace.h"
#include "platform/kernel/Volume.h"
#include "platform/system/ScopedFd.h"
#include "platform/system/SystemRoot.h"

namespace Kernel {

namespace fs = std::filesystem;

namespace {

// True when a host answers on the socket at path.
bool SocketIsLive(const fs::path& path)
{
    const std::string text = path.string();
    sockaddr_un address{};
    if (text.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const Platform::ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return fd.Get() >= 0 && ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool IsUnder(const fs::path& path, const fs::path& base)
{
    const std::string p = path.lexically_normal().string();
    std::string b = base.lexically_normal().string();
    if (!b.empty() && b.back() != '/')
        b += '/';
    return p.compare(0, b.size(), b) == 0;
}

// The disk files of a crashed run's object directory, each the mount point of a FUSE session of
// its own: detached, then removed one by one. The folder is opened without following a link and
// only its plain entries go; anything else stays, and the folder's removal then fails.
bool ClearObjectDirectory(int parentFd, const std::string& name, const fs::path& path)
{
    Platform::ScopedFd opened(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (opened.Get() < 0)
        return errno == ENOENT;
    const int fd = opened.Get();
    DIR* directory = ::fdopendir(fd);
    if (!directory)
        return false;
    opened.Release(); // the listing owns the descriptor now: closedir closes it
    std::vector<std::string> files;
    while (const dirent* entry = ::readdir(directory))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            files.emplace_back(entry->d_name);
    bool cleared = true;
    for (const std::string& file : files) {
        if (!DetachStaleMount(path / file)) {
            cleared = false;
            continue;
        }
        struct stat st {};
        if (::fstatat(fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            ::unlinkat(fd, file.c_str(), 0);
    }
    ::closedir(directory);
    return cleared;
}

} // namespace

KernelHost::KernelHost(HostOptions options) : options_(std::move(options)) {}

KernelHost::~KernelHost()
{
    Unload();
    if (driver_)
        IoDeleteDriverObject(driver_);
}

NTSTATUS KernelHost::Prepare()
{
    SetSystemRoot(options_.root);
    SetFuseDirectories(options_.fuse);

    // A tree another user could change would let them point the clean-up below at anything.
    std::string problem = Platform::CheckStateTree(options_.root);
    const auto refuse = [&problem] {
        LogMessage(LogLevel::Error, "kernel: unsafe system root: %s", problem.c_str());
        return STATUS_ACCESS_DENIED;
    };
    if (!problem.empty())
        return refuse();
    const Platform::StateFolder devices(options_.root, "run/quillon/Device", true, problem);
    if (!problem.empty())
        return refuse();
    const Platform::StateFolder links(options_.root, "run/quillon/DosDevices", true, problem);
    if (!problem.empty())
        return refuse();
    if (!devices || !links)
        return StatusFromErrno(errno);
    const fs::path devicesPath = devices.Path();

    // Another host serving this root answers on one of its sockets: leave everything to it.
    for (const Platform::StateFolder::Entry& entry : devices.Entries())
        if (entry.error == 0 && S_ISSOCK(entry.mode) && SocketIsLive(devicesPath / entry.name))
            return STATUS_OBJECT_NAME_COLLISION;

    // What a crashed run left: file systems of its drive letters, their loop devices and links
    // (before the disk files they hang on go), then the disk files' FUSE mounts (unreachable now),
    // sockets, object directories. Entries are removed one by one, never followed.
    Volume::ClearStale();
    for (const Platform::StateFolder::Entry& entry : devices.Entries()) {
        if (entry.error != 0 || S_ISDIR(entry.mode)) {
            if (!DetachStaleMount(devicesPath / entry.name))
                return STATUS_ACCESS_DENIED;
            if (!ClearObjectDirectory(devices.Fd(), entry.name, devicesPath / entry.name))
                return STATUS_ACCESS_DENIED;
            ::unlinkat(devices.Fd(), entry.name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(devices.Fd(), entry.name.c_str(), 0);
        }
    }
    // Links into the namespace's devices; links made by others (an administrator's C:) stay.
    for (const Platform::StateFolder::Entry& entry : links.Entries()) {
        if (entry.error != 0 || !S_ISLNK(entry.mode))
            continue;
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(links.Fd(), entry.name.c_str(), target, sizeof target);
        if (length > 0 && std::size_t(length) < sizeof target &&
            IsUnder(fs::path(std::string(target, std::size_t(length))), NamespaceRoot() / "Device"))
            ::unlinkat(links.Fd(), entry.name.c_str(), 0);
    }
    return STATUS_SUCCESS;
}

NTSTATUS KernelHost::Load(DriverEntryRoutine entry, std::u16string_view driverName)
{
    if (loaded_)
        return STATUS_UNSUCCESSFUL;
    if (!driver_)
        driver_ = IoCreateDriverObject(driverName);
    NTSTATUS status = MountPointManager::Start();
    if (!NT_SUCCESS(status))
        return status;
    status = entry(driver_);
    if (!NT_SUCCESS(status)) {
        MountPointManager::Stop();
        return status;
    }
    for (DeviceObject* device : IoReferenceDriverDevices(driver_)) {
        device->Flags.fetch_and(~DO_DEVICE_INITIALIZING);
        device->Dereference();
    }
    loaded_ = true;
    return status;
}

void KernelHost::Unload()
{
    if (!loaded_)
        return;
    if (driver_->DriverUnload)
        driver_->DriverUnload(driver_);
    MountPointManager::Stop();
    loaded_ = false;
}

} // namespace Kernel
