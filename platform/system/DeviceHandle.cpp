#include "platform/system/DeviceHandle.h"

#include "platform/system/CallObserver.h"
#include "platform/system/ScopedFd.h"
#include "platform/system/SystemRoot.h"

#include "ControlProtocol.h"
#include "NtStatus.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace Platform {

namespace {

constexpr std::string_view UserPathPrefix = "\\\\.\\";
constexpr std::string_view DosDevicesFolder = "run/quillon/DosDevices";

// The NAME of "\\.\NAME": one path component, nothing that could leave the DosDevices folder.
std::optional<std::string> DeviceName(std::string_view name)
{
    if (!name.starts_with(UserPathPrefix))
        return std::nullopt;
    const std::string_view device = name.substr(UserPathPrefix.size());
    if (device.empty() || device == "." || device == "..")
        return std::nullopt;
    for (const char c : device)
        if (c == '/' || c == '\\' || c == '\0')
            return std::nullopt;
    return std::string(device);
}

// The entry of the folder that carries the name: the name itself when it exists, else the first
// entry equal to it without regard to case.
std::optional<std::string> FindEntry(const std::filesystem::path& folder, const std::string& name)
{
    struct stat info {};
    if (lstat((folder / name).c_str(), &info) == 0 || errno != ENOENT)
        return name;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr)
        return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = readdir(directory)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    closedir(directory);
    return found;
}

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// What is left until the deadline, in whole milliseconds rounded up (0 once it has passed).
std::chrono::milliseconds Remaining(Clock::time_point deadline)
{
    const Clock::duration left = deadline - Clock::now();
    return left <= Clock::duration::zero() ? std::chrono::milliseconds(0)
                                           : std::chrono::ceil<std::chrono::milliseconds>(left);
}

// Waits until the socket has bytes to read or the deadline passes (ETIMEDOUT).
bool WaitReadable(int fd, Clock::time_point deadline)
{
    for (;;) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(Remaining(deadline).count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            errno = ETIMEDOUT;
        return false;
    }
}

// Reads exactly length bytes, each wait bounded by the deadline when there is one; false with
// errno set, ENODEV when the peer closed the connection.
bool ReceiveAll(int fd, void* buffer, std::size_t length, const Deadline& deadline = std::nullopt)
{
    auto* to = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        if (deadline && !WaitReadable(fd, *deadline))
            return false;
        const ssize_t got = recv(fd, to, length, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ECONNRESET)
                errno = ENODEV;
            return false;
        }
        if (got == 0) {
            errno = ENODEV;
            return false;
        }
        to += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool SendAll(int fd, const void* buffer, std::size_t length, int flags)
{
    const auto* from = static_cast<const unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t sent = send(fd, from, length, flags | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE || errno == ECONNRESET)
                errno = ENODEV;
            return false;
        }
        from += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Bounds a blocking connect by the send timeout, which is what a full backlog is waited for
// with (0: no bound).
bool SetSendTimeout(int fd, std::chrono::milliseconds timeout)
{
    const auto count = timeout.count();
    const timeval value{static_cast<time_t>(count / 1000), static_cast<suseconds_t>(count % 1000 * 1000)};
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) == 0;
}

// Connects to the socket folder/entry. A path too long for a socket address is reached through
// the folder's descriptor in /proc.
int Connect(const std::filesystem::path& folder, const std::string& entry, const Deadline& deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string target = (folder / entry).string();
    ScopedFd folderFd;
    if (target.size() >= sizeof(address.sun_path)) {
        ScopedFd opened(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (opened.Get() < 0)
            return -1;
        target = "/proc/self/fd/" + std::to_string(opened.Get()) + "/" + entry;
        if (target.size() >= sizeof(address.sun_path)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        folderFd.Reset(opened.Release());
    }

    struct stat info {};
    if (stat(target.c_str(), &info) != 0)
        return -1; // ENOENT for a missing link or a link to nothing
    if (!S_ISSOCK(info.st_mode)) {
        errno = ENODEV;
        return -1;
    }

    ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
        return -1;
    target.copy(address.sun_path, target.size());
    for (;;) {
        if (deadline) {
            // A server that stopped taking connections leaves them waiting in a full backlog.
            const std::chrono::milliseconds left = Remaining(*deadline);
            if (left.count() == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            if (!SetSendTimeout(fd.Get(), left))
                return -1;
        }
        if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == ECONNREFUSED)
            errno = ENOENT; // a socket left behind with nobody serving it: the device does not exist
        else if (errno == EAGAIN && deadline)
            errno = ETIMEDOUT;
        return -1;
    }
    if (deadline && !SetSendTimeout(fd.Get(), std::chrono::milliseconds(0)))
        return -1;
    return fd.Release();
}

} // namespace

DeviceHandle::DeviceHandle(std::string_view name) { Open(name, std::nullopt); }

DeviceHandle::DeviceHandle(std::string_view name, std::chrono::milliseconds answerWithin)
{
    Open(name, Clock::now() + answerWithin);
}

void DeviceHandle::Open(std::string_view name, const Deadline& deadline)
{
    NotifyCall(ObservedCall::OpenDevice, name);
    const std::optional<std::string> device = DeviceName(name);
    if (!device) {
        errno = EINVAL;
        return;
    }
    const std::filesystem::path folder = SystemPath(DosDevicesFolder);
    const std::optional<std::string> entry = FindEntry(folder, *device);
    if (!entry) {
        errno = ENOENT;
        return;
    }
    ScopedFd fd(Connect(folder, *entry, deadline));
    if (fd.Get() < 0)
        return;

    // Requests carry header keys: speak only to a device served by root or by this user.
    ucred peer{};
    socklen_t peerLength = sizeof(peer);
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0)
        return;
    if (peer.uid != 0 && peer.uid != geteuid()) {
        errno = EACCES;
        return;
    }

    ControlOpenAnswer opened{};
    if (!ReceiveAll(fd.Get(), &opened, sizeof(opened), deadline))
        return;
    const NTSTATUS openStatus = opened.status;
    if (!NT_SUCCESS(openStatus)) {
        // The device serves root and its own user; refusing one of those means it is held.
        inUse_ = openStatus == STATUS_ACCESS_DENIED && (geteuid() == 0 || peer.uid == geteuid());
        errno = NtStatusToErrno(openStatus);
        return;
    }
    mutex_ = std::make_unique<std::mutex>();
    fd_ = std::move(fd);
}

DeviceHandle::~DeviceHandle() { Close(); }

DeviceHandle::DeviceHandle(DeviceHandle&& other) noexcept
    : fd_(std::move(other.fd_)), inUse_(other.inUse_), mutex_(std::move(other.mutex_))
{
}

DeviceHandle& DeviceHandle::operator=(DeviceHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::move(other.fd_);
        inUse_ = other.inUse_;
        mutex_ = std::move(other.mutex_);
    }
    return *this;
}

void DeviceHandle::Close() noexcept
{
    if (mutex_) {
        const std::lock_guard lock(*mutex_);
        CloseLocked();
    }
}

void DeviceHandle::CloseLocked() noexcept
{
    fd_.Reset(); // leaves errno as it was
}

bool DeviceHandle::Control(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                           std::uint32_t outputCapacity, std::uint32_t& bytesReturned) noexcept
{
    bytesReturned = 0;
    if (!mutex_) {
        errno = EBADF;
        return false;
    }
    const std::lock_guard lock(*mutex_);
    if (fd_.Get() < 0) {
        errno = EBADF;
        return false;
    }
    if ((input == nullptr && inputLength != 0) || (output == nullptr && outputCapacity != 0)) {
        errno = EFAULT;
        return false;
    }

    const ControlFrameRequest request{code, inputLength, outputCapacity};
    ControlFrameAnswer answer{};
    if (!SendAll(fd_.Get(), &request, sizeof(request), inputLength != 0 ? MSG_MORE : 0) ||
        !SendAll(fd_.Get(), input, inputLength, 0) || !ReceiveAll(fd_.Get(), &answer, sizeof(answer))) {
        CloseLocked(); // the exchange is broken half-way: the handle cannot be used again
        return false;
    }
    const NTSTATUS status = answer.status;
    const std::uint32_t count = answer.byteCount;
    if (!NT_ERROR(status)) {
        if (count > outputCapacity) {
            CloseLocked();
            errno = EPROTO;
            return false;
        }
        if (!ReceiveAll(fd_.Get(), output, count)) {
            CloseLocked();
            return false;
        }
    }
    bytesReturned = count;
    if (NT_SUCCESS(status))
        return true;
    errno = NtStatusToErrno(status);
    return false;
}

} // namespace Platform
