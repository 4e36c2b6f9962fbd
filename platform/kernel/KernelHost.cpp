#include "platform/kernel/KernelHost.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <vector>

#include "platform/kernel/FuseDiskFile.h"
#include "platform/kernel/MountPointManager.h"
#include "platform/kernel/ObjectNamespace.h"
#include "platform/kernel/Volume.h"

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
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return live;
}

bool IsUnder(const fs::path& path, const fs::path& base)
{
    const std::string p = path.lexically_normal().string();
    std::string b = base.lexically_normal().string();
    if (!b.empty() && b.back() != '/')
        b += '/';
    return p.compare(0, b.size(), b) == 0;
}

} // namespace

KernelHost::KernelHost(HostOptions options) : m_options(std::move(options)) {}

KernelHost::~KernelHost()
{
    Unload();
    if (m_driver)
        IoDeleteDriverObject(m_driver);
}

NTSTATUS KernelHost::Prepare()
{
    SetSystemRoot(m_options.root);
    SetFuseDirectories(m_options.fuse);
    const fs::path ns = NamespaceRoot();
    const fs::path devices = ns / "Device";
    const fs::path links = ns / "DosDevices";
    std::error_code ec;
    fs::create_directories(devices, ec);
    if (ec)
        return StatusFromErrno(ec.value());
    fs::create_directories(links, ec);
    if (ec)
        return StatusFromErrno(ec.value());

    // Another host serving this root answers on one of its sockets: leave everything to it.
    for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec))
        if (std::error_code entry; it->symlink_status(entry).type() == fs::file_type::socket && SocketIsLive(it->path()))
            return STATUS_OBJECT_NAME_COLLISION;

    // What a crashed run left: file systems of its drive letters, their loop devices and links
    // (before the disk files they hang on go), then the disk files' FUSE mounts (unreachable now), sockets,
    // object directories.
    Volume::ClearStale();
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec))
        stale.push_back(it->path());
    for (const fs::path& path : stale) {
        struct stat st {};
        const bool statOk = ::lstat(path.c_str(), &st) == 0;
        if (!statOk || S_ISDIR(st.st_mode)) {
            if (!DetachStaleMount(path))
                return STATUS_ACCESS_DENIED;
            // The disk files of an object directory, each a FUSE mount of its own.
            std::vector<fs::path> files;
            for (fs::directory_iterator file(path, ec), last; !ec && file != last; file.increment(ec))
                files.push_back(file->path());
            for (const fs::path& file : files)
                if (!DetachStaleMount(file))
                    return STATUS_ACCESS_DENIED;
            fs::remove_all(path, ec);
        } else {
            fs::remove(path, ec);
        }
    }
    // Links into the namespace's devices; links made by others (an administrator's C:) stay.
    std::vector<fs::path> oldLinks;
    for (fs::directory_iterator it(links, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry;
        if (it->symlink_status(entry).type() != fs::file_type::symlink)
            continue;
        const fs::path target = fs::read_symlink(it->path(), entry);
        if (!entry && IsUnder(target, devices))
            oldLinks.push_back(it->path());
    }
    for (const fs::path& link : oldLinks)
        fs::remove(link, ec);
    return STATUS_SUCCESS;
}

NTSTATUS KernelHost::Load(DriverEntryRoutine entry, std::u16string_view driverName)
{
    if (m_loaded)
        return STATUS_UNSUCCESSFUL;
    if (!m_driver)
        m_driver = IoCreateDriverObject(driverName);
    NTSTATUS status = MountPointManager::Start();
    if (!NT_SUCCESS(status))
        return status;
    status = entry(m_driver);
    if (!NT_SUCCESS(status)) {
        MountPointManager::Stop();
        return status;
    }
    for (DeviceObject* device : IoReferenceDriverDevices(m_driver)) {
        device->Flags.fetch_and(~DO_DEVICE_INITIALIZING);
        device->Dereference();
    }
    m_loaded = true;
    return status;
}

void KernelHost::Unload()
{
    if (!m_loaded)
        return;
    if (m_driver->DriverUnload)
        m_driver->DriverUnload(m_driver);
    MountPointManager::Stop();
    m_loaded = false;
}

} // namespace Kernel
