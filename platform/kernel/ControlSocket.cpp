#include "platform/kernel/ControlSocket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ControlProtocol.h"
#include "base/SecureZero.h"
#include "platform/kernel/Device.h"
#include "platform/kernel/DeviceClient.h"

namespace Kernel {

namespace {

std::atomic<int> g_frameTimeout{5000}; // atomic

bool SendAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size) {
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        size -= std::size_t(n);
    }
    return true;
}

// Reads exactly size bytes. At a frame's start the peer may take its time (and a clean close
// there is no error); inside a frame each pause is bounded by the frame timeout.
enum class ReadResult { Complete, Closed, Failed };
ReadResult ReadAll(int fd, void* data, std::size_t size, bool frameStart)
{
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        if (!(frameStart && done == 0)) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, g_frameTimeout.load());
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return ReadResult::Failed;
        }
        const ssize_t n = ::recv(fd, bytes + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        if (n == 0)
            return (frameStart && done == 0) ? ReadResult::Closed : ReadResult::Failed;
        done += std::size_t(n);
    }
    return ReadResult::Complete;
}

void SendStatusAndClose(Platform::ScopedFd fd, NTSTATUS status)
{
    const ControlOpenAnswer answer{std::uint32_t(status)};
    SendAll(fd.Get(), &answer, sizeof answer);
}

} // namespace

void ControlSocket::SetFrameTimeout(int milliseconds) { g_frameTimeout.store(milliseconds); }

ControlSocket::ControlSocket(DeviceObject* device, std::filesystem::path path) : device_(device), path_(std::move(path))
{
}

ControlSocket::~ControlSocket() { Stop(); }

NTSTATUS ControlSocket::Start()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = path_.string();
    if (path.size() >= sizeof address.sun_path)
        return STATUS_NAME_TOO_LONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    listen_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listen_.Get() < 0)
        return StatusFromErrno(errno);
    const mode_t previous = ::umask(0177); // the socket is born 0600
    const int bound = ::bind(listen_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(previous);
    if (bound != 0) {
        listen_.Reset();
        return bindError == EADDRINUSE ? STATUS_OBJECT_NAME_COLLISION
               : bindError == ENOENT   ? STATUS_OBJECT_PATH_NOT_FOUND
                                       : StatusFromErrno(bindError);
    }
    ::chmod(path.c_str(), 0600);
    wake_.Reset(::eventfd(0, EFD_CLOEXEC));
    if (wake_.Get() < 0 || ::listen(listen_.Get(), 8) != 0) {
        const NTSTATUS status = StatusFromErrno(errno);
        Stop();
        return status;
    }
    thread_ = std::thread([this] { Serve(); });
    return STATUS_SUCCESS;
}

void ControlSocket::Stop()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
        thread_.join();
    }
    CloseConnection();
    if (listen_.Get() >= 0) {
        listen_.Reset();
        ::unlink(path_.c_str());
    }
    wake_.Reset();
}

void ControlSocket::Serve()
{
    for (;;) {
        pollfd fds[3] = {{wake_.Get(), POLLIN, 0}, {listen_.Get(), POLLIN, 0}, {connection_.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, connection_.Get() >= 0 ? 3 : 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        // The open connection before a new one: a client that closed its handle and connects
        // again at once must find the old handle closed.
        if (connection_.Get() >= 0 && fds[2].revents && !ServeFrame())
            CloseConnection();
        if (fds[1].revents & POLLIN)
            Accept();
    }
}

bool ControlSocket::PeerHasClosed() const
{
    pollfd p{connection_.Get(), POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ControlSocket::Accept()
{
    Platform::ScopedFd fd(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.Get() < 0)
        return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != 0 && peer.uid != ::geteuid()))
        return SendStatusAndClose(std::move(fd), STATUS_ACCESS_DENIED);
    if (connection_.Get() >= 0 && PeerHasClosed()) {
        // Closed after the last look: serve what it sent before closing, then close its handle.
        while (ServeFrame()) {}
        CloseConnection();
    }
    if (connection_.Get() >= 0)
        return SendStatusAndClose(std::move(fd), STATUS_ACCESS_DENIED); // one handle at a time
    FileObject* file = nullptr;
    const NTSTATUS status = IoOpenDeviceObject(device_, &file);
    if (!NT_SUCCESS(status))
        return SendStatusAndClose(std::move(fd), status);
    const ControlOpenAnswer admitted{STATUS_SUCCESS};
    if (!SendAll(fd.Get(), &admitted, sizeof admitted)) {
        IoCloseDevice(file);
        return;
    }
    connection_ = std::move(fd);
    file_ = file;
}

bool ControlSocket::ServeFrame()
{
    ControlFrameRequest head{};
    if (ReadAll(connection_.Get(), &head, sizeof head, true) != ReadResult::Complete)
        return false;
    if (head.inputLength > CONTROL_FRAME_MAX_LENGTH || head.outputCapacity > CONTROL_FRAME_MAX_LENGTH)
        return false;
    std::vector<std::uint8_t> input(head.inputLength);
    std::vector<std::uint8_t> output(head.outputCapacity);
    bool keep = ReadAll(connection_.Get(), input.data(), input.size(), false) == ReadResult::Complete;
    if (keep) {
        std::uint64_t information = 0;
        const NTSTATUS status = IoDeviceControl(file_, head.code, input.data(), head.inputLength, output.data(),
                                                head.outputCapacity, &information);
        ControlFrameAnswer answer{status, 0};
        std::size_t outputBytes = 0;
        if (NT_ERROR(status)) {
            answer.byteCount = information > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(information);
        } else {
            outputBytes = std::size_t(std::min<std::uint64_t>(information, head.outputCapacity));
            answer.byteCount = std::uint32_t(outputBytes);
        }
        keep = SendAll(connection_.Get(), &answer, sizeof answer) &&
               SendAll(connection_.Get(), output.data(), outputBytes);
    }
    Base::SecureZero(input.data(), input.size()); // a mount request carries a header key
    Base::SecureZero(output.data(), output.size());
    return keep;
}

void ControlSocket::CloseConnection()
{
    if (file_) {
        IoCloseDevice(file_);
        file_ = nullptr;
    }
    connection_.Reset();
}

} // namespace Kernel
