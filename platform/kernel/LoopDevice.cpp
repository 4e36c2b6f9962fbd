#include "platform/kernel/LoopDevice.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/DeviceHolders.h"

namespace Kernel {

namespace fs = std::filesystem;

namespace {

std::atomic<bool> g_refused{false}; // atomic

int OpenRetrying(const char* path, int flags)
{
    int fd;
    do
        fd = ::open(path, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

NTSTATUS StatusOfLoopError(int error)
{
    if (error == ENOENT || error == ENODEV || error == ENXIO)
        return STATUS_NO_SUCH_DEVICE;
    if (error == EPERM || error == EACCES)
        return STATUS_ACCESS_DENIED;
    return StatusFromErrno(error);
}

// One attempt at binding the open loop device to the file: LOOP_CONFIGURE, else the two older
// requests. Direct I/O keeps a request whole on its way to the file and many in flight at once
// (buffered loop devices pass it on page by page, one request after another, through the file's
// cache).
int Configure(int loop, int file, const fs::path& name, bool readOnly, bool direct)
{
    loop_config config{};
    config.fd = std::uint32_t(file);
    config.block_size = 512;
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (direct ? LO_FLAGS_DIRECT_IO : 0) | (readOnly ? LO_FLAGS_READ_ONLY : 0);
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), name.c_str(), LO_NAME_SIZE - 1);
    if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0)
        return 0;
    if (errno == EINVAL && direct) { // a kernel that refuses direct I/O for this file
        config.info.lo_flags &= ~std::uint32_t(LO_FLAGS_DIRECT_IO);
        if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0)
            return 0;
    }
    if (errno != ENOTTY && errno != EINVAL)
        return errno;
    if (::ioctl(loop, LOOP_SET_FD, file) != 0)
        return errno;
    loop_info64 info = config.info;
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(loop, LOOP_SET_STATUS64, &info) != 0) {
        const int error = errno;
        ::ioctl(loop, LOOP_CLR_FD, 0);
        return error;
    }
    return 0;
}

std::optional<fs::path> BackingOfSysfsDevice(const fs::path& sysfs)
{
    std::ifstream in(sysfs / "loop/backing_file");
    std::string line;
    if (!std::getline(in, line) || line.empty())
        return std::nullopt;
    return fs::path(line);
}

// Turns discard off on the device: the disk file cannot punch holes, so the loop device would
// only claim to discard, and serving discards by punching holes in the image would show which
// sectors are free. A limit of 0 bytes makes the block layer refuse every discard.
bool DisableDiscard(const std::string& node)
{
    const fs::path limit = fs::path("/sys/block") / fs::path(node).filename() / "queue/discard_max_bytes";
    const Platform::ScopedFd fd(OpenRetrying(limit.c_str(), O_WRONLY | O_CLOEXEC));
    return fd.Get() >= 0 && ::write(fd.Get(), "0", 1) == 1;
}

bool IsUnder(const fs::path& path, const fs::path& directory)
{
    std::string base = directory.lexically_normal().string();
    if (!base.empty() && base.back() != '/')
        base += '/';
    return path.lexically_normal().string().starts_with(base);
}

} // namespace

void LoopDevice::SetRefused(bool refused) { g_refused.store(refused); }

NTSTATUS LoopDevice::Attach(const fs::path& file, bool readOnly, bool direct)
{
    if (fd_.Get() >= 0)
        return STATUS_UNSUCCESSFUL;
    if (g_refused.load())
        return STATUS_ACCESS_DENIED;
    const Platform::ScopedFd control(OpenRetrying("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.Get() < 0)
        return StatusOfLoopError(errno);
    const int access = readOnly ? O_RDONLY : O_RDWR;
    // Closed on the way out in any case: once attached, the loop device holds the file itself.
    Platform::ScopedFd backing(OpenRetrying(file.c_str(), access | O_CLOEXEC | (direct ? O_DIRECT : 0)));
    if (backing.Get() < 0 && errno == EINVAL && direct)
        backing.Reset(OpenRetrying(file.c_str(), access | O_CLOEXEC));
    if (backing.Get() < 0)
        return StatusFromErrno(errno);

    // Another program may take the free device between the question and the binding: ask again.
    NTSTATUS status = STATUS_DEVICE_BUSY;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int number = ::ioctl(control.Get(), LOOP_CTL_GET_FREE);
        if (number < 0) {
            status = StatusOfLoopError(errno);
            break;
        }
        const std::string node = "/dev/loop" + std::to_string(number);
        Platform::ScopedFd loop(OpenRetrying(node.c_str(), access | O_CLOEXEC));
        if (loop.Get() < 0) {
            status = StatusOfLoopError(errno);
            break;
        }
        const int error = Configure(loop.Get(), backing.Get(), file, readOnly, direct);
        if (error == 0) {
            if (!DisableDiscard(node))
                DbgPrint("\nQuillon: discard stays advertised on %s (the kernel keeps its limit)", node.c_str());
            fd_ = std::move(loop);
            path_ = node;
            status = STATUS_SUCCESS;
            break;
        }
        if (error != EBUSY) {
            status = StatusOfLoopError(error);
            break;
        }
    }
    return status;
}

NTSTATUS LoopDevice::Claim(std::span<const int> ownDescriptors)
{
    if (fd_.Get() < 0)
        return STATUS_UNSUCCESSFUL;
    if (claim_.Get() < 0) {
        claim_.Reset(OpenRetrying(path_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
        if (claim_.Get() < 0)
            return errno == EBUSY ? STATUS_ACCESS_DENIED : StatusFromErrno(errno);
    }
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0) {
        const int error = errno;
        Unclaim();
        return StatusFromErrno(error);
    }
    std::vector<int> known(ownDescriptors.begin(), ownDescriptors.end());
    known.push_back(fd_.Get());
    known.push_back(claim_.Get());
    if (Holders::DeviceOpenElsewhere(st.st_rdev, known, {}) || Holders::DeviceStackedOn(st.st_rdev)) {
        Unclaim();
        return STATUS_ACCESS_DENIED;
    }
    return STATUS_SUCCESS;
}

bool LoopDevice::UsedElsewhere(std::span<const int> ownDescriptors, std::span<const pid_t> ownProcesses) const
{
    struct stat st {};
    if (fd_.Get() < 0 || ::fstat(fd_.Get(), &st) != 0)
        return false;
    std::vector<int> known(ownDescriptors.begin(), ownDescriptors.end());
    known.push_back(fd_.Get());
    if (claim_.Get() >= 0)
        known.push_back(claim_.Get());
    return Holders::DeviceOpenElsewhere(st.st_rdev, known, ownProcesses) || Holders::DeviceStackedOn(st.st_rdev);
}

NTSTATUS LoopDevice::Flush()
{
    if (fd_.Get() < 0)
        return STATUS_SUCCESS;
    int result;
    do
        result = ::fsync(fd_.Get());
    while (result != 0 && errno == EINTR);
    return result == 0 ? STATUS_SUCCESS : StatusFromErrno(errno);
}

void LoopDevice::Unclaim() { claim_.Reset(); }

void LoopDevice::Release()
{
    if (fd_.Get() < 0)
        return;
    // What was written through the device's cache goes to the file first. While a file system
    // still holds the device, the kernel defers the release to the last close.
    ::fsync(fd_.Get());
    ::ioctl(fd_.Get(), LOOP_CLR_FD, 0);
    fd_.Reset();
    Unclaim();
    path_.clear();
}

std::optional<fs::path> LoopDevice::BackingFile(const fs::path& node)
{
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return std::nullopt;
    return BackingOfSysfsDevice("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                std::to_string(minor(st.st_rdev)));
}

void LoopDevice::ReleaseUnder(const fs::path& directory)
{
    std::error_code ec;
    for (fs::directory_iterator it("/sys/block", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("loop"))
            continue;
        const auto backing = BackingOfSysfsDevice(it->path());
        if (!backing || !IsUnder(*backing, directory))
            continue;
        const Platform::ScopedFd fd(OpenRetrying(("/dev/" + name).c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Get() >= 0)
            ::ioctl(fd.Get(), LOOP_CLR_FD, 0);
    }
}

} // namespace Kernel
