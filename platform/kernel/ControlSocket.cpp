/*
 * Serves a device to other processes over a Unix stream socket, with one thread that polls a wake
 * descriptor, the listening socket and the open connections. Start binds and listens before it
 * starts that thread; Accept judges a peer by the credentials the kernel reports, opens a file on
 * the device and sends the open status. ServeFrame then turns each frame into at most one
 * IoDeviceControl call and sends the answer, so requests of different connections run one after
 * another. The connection list belongs to the serving thread while it runs; Stop joins the thread
 * before touching it.
 */
#include "platform/kernel/ControlSocket.h"

#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ControlProtocol.h"
#include "base/SecureZero.h"
#include "platform/kernel/Device.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/kernel/ServiceLog.h"

namespace Kernel {

namespace {

// In milliseconds, and shared by every ControlSocket in the process.
std::atomic<int> g_frameTimeout{5000}; // atomic

// Loops because send may take only part of the data. A size of 0 sends nothing and counts as
// success, which ServeFrame relies on for answers without output.
bool SendAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size) {
        // With MSG_NOSIGNAL a peer that has gone gives an EPIPE error here; otherwise SIGPIPE
        // would by default end the whole process.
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

// Descriptors that came with a frame (SCM_RIGHTS), and whether the kernel had to drop some.
struct ReceivedDescriptors {
    // Owned from the moment they are received, so each early return closes them.
    std::vector<Platform::ScopedFd> fds;
    bool truncated = false;
};

// Reads exactly size bytes, taking any descriptors sent with them. At a frame's start the peer
// may take its time (and a clean close there is no error); inside a frame each pause is bounded
// by the frame timeout.
enum class ReadResult { Complete, Closed, Failed };
ReadResult ReadAll(int fd, void* data, std::size_t size, bool frameStart, ReceivedDescriptors& received)
{
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        // The poll is skipped just for the first bytes of a frame. Once one byte has come, every
        // further wait is limited, and so is the whole of a read that starts inside a frame.
        if (!(frameStart && done == 0)) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, g_frameTimeout.load());
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return ReadResult::Failed;
        }
        iovec part{bytes + done, size - done};
        // Room for four descriptors, more than a request may carry. If the kernel has to drop some
        // it sets MSG_CTRUNC, which is recorded below so that the request can be refused.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC marks the passed descriptors at receipt, leaving no moment in which a
        // child process could inherit them.
        const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ReadResult::Failed;
        }
        if (message.msg_flags & MSG_CTRUNC)
            received.truncated = true;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            // The length includes the aligned header, so that is taken off first. With a 16-byte
            // header and two descriptors, cmsg_len is 24 and (24 - 16) / 4 gives 2.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int passed;
                // Copied bytewise, as the control data is a plain byte area and not an array of
                // int.
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                received.fds.emplace_back(passed);
            }
        }
        // End of stream. It is a clean close only before the first byte of a frame; anywhere else
        // the frame was cut short.
        if (n == 0)
            return (frameStart && done == 0) ? ReadResult::Closed : ReadResult::Failed;
        done += std::size_t(n);
    }
    return ReadResult::Complete;
}

// A buffer for one of the group database's answers, grown while it is too small.
template <typename Entry, typename Lookup>
bool LookUp(Lookup lookup, Entry& entry, std::vector<char>& buffer)
{
    // The entry's strings point into buffer, so the caller has to keep the buffer alive and
    // unchanged for as long as it reads the entry. That is why the user and the group below each
    // have their own.
    buffer.resize(1024);
    for (;;) {
        Entry* found = nullptr;
        const int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        // Doubles from 1 KiB up to 1 MiB; an answer that does not fit even then counts as not
        // found.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // These lookups report a missing entry as error 0 with a null result, so both have to be
        // checked.
        return error == 0 && found;
    }
}

// Whether uid belongs to the users' group now: its primary group is the group, or the group
// lists its name.
bool IsUserGroupMember(uid_t uid)
{
    passwd user{};
    std::vector<char> userBuffer;
    if (!LookUp<passwd>([uid](passwd* e, char* b, std::size_t n, passwd** r) { return ::getpwuid_r(uid, e, b, n, r); },
                        user, userBuffer))
        return false;
    group users{};
    std::vector<char> groupBuffer;
    if (!LookUp<group>(
            [](group* e, char* b, std::size_t n, group** r) { return ::getgrnam_r(QX_USER_GROUP, e, b, n, r); }, users,
            groupBuffer))
        return false;
    // Checked separately because a group's member list usually leaves out users who have it as
    // their primary group.
    if (user.pw_gid == users.gr_gid)
        return true;
    for (char** member = users.gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user.pw_name) == 0)
            return true;
    return false;
}

// Takes the descriptor by value, so it is closed on return whether or not the peer got the status.
void SendStatusAndClose(Platform::ScopedFd fd, NTSTATUS status)
{
    const ControlOpenAnswer answer{std::uint32_t(status)};
    SendAll(fd.Get(), &answer, sizeof answer);
}

} // namespace

// Takes effect at the next wait inside a frame, on sockets already running too. A negative value
// makes poll wait without limit.
void ControlSocket::SetFrameTimeout(int milliseconds) { g_frameTimeout.store(milliseconds); }

ControlSocket::ControlSocket(DeviceObject* device, std::filesystem::path path) : device_(device), path_(std::move(path))
{
}

ControlSocket::~ControlSocket() { Stop(); }

// On failure nothing stays open and no thread runs. The socket file is removed again only if this
// call created it.
NTSTATUS ControlSocket::Start()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = path_.string();
    // The terminating zero has to fit as well: with the 108-byte sun_path of Linux, the longest
    // path is 107 bytes.
    if (path.size() >= sizeof address.sun_path)
        return STATUS_NAME_TOO_LONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    listen_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listen_.Get() < 0)
        return StatusFromErrno(errno);
    const mode_t previous = ::umask(0177); // the socket is born 0600, opened to all once listening
    const int bound = ::bind(listen_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Saved before the calls that follow can overwrite errno.
    const int bindError = errno;
    ::umask(previous);
    if (bound != 0) {
        // Reset here so that a later Stop sees no listening socket and does not unlink a path that
        // this object failed to bind, which may belong to another socket.
        listen_.Reset();
        return bindError == EADDRINUSE ? STATUS_OBJECT_NAME_COLLISION
               : bindError == ENOENT   ? STATUS_OBJECT_PATH_NOT_FOUND
                                       : StatusFromErrno(bindError);
    }
    wake_.Reset(::eventfd(0, EFD_CLOEXEC));
    if (wake_.Get() < 0 || ::listen(listen_.Get(), 8) != 0) {
        // Read before Stop, whose own system calls may change errno.
        const NTSTATUS status = StatusFromErrno(errno);
        Stop();
        return status;
    }
    // Anyone may connect, so that a refused user is told why; who is served is decided at accept.
    ::chmod(path.c_str(), 0666);
    thread_ = std::thread([this] { Serve(); });
    return STATUS_SUCCESS;
}

// May be called repeatedly, and after a failed Start: each step checks whether there is something
// to undo. A frame being served is finished first, since the thread looks at the wake descriptor
// only between rounds. Calling it on the serving thread would make that thread join itself.
void ControlSocket::Stop()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
        thread_.join();
    }
    for (auto& connection : connections_)
        Close(*connection);
    connections_.clear();
    if (listen_.Get() >= 0) {
        listen_.Reset();
        ::unlink(path_.c_str());
    }
    wake_.Reset();
}

void ControlSocket::Serve()
{
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt each round: slot 0 is the wake descriptor, slot 1 the listening socket, and slot
        // 2 + i belongs to connections_[i]. The loop below depends on that order, so the list may
        // not change before it.
        fds.assign({{wake_.Get(), POLLIN, 0}, {listen_.Get(), POLLIN, 0}});
        for (const auto& connection : connections_)
            fds.push_back({connection->fd.Get(), POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        // The open connections before new ones: a client that closed its handle and connects
        // again at once finds the old handle closed.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            auto& connection = connections_[i];
            // A hang-up or error also sets revents; ServeFrame then fails to read a frame and the
            // connection is closed.
            if (fds[2 + i].revents && !ServeFrame(*connection)) {
                Close(*connection);
                continue;
            }
            // Closes the gaps in place. With A, B and C open and B ending, C moves from slot 2 to
            // slot 1 and the list shrinks to 2.
            connections_[kept++] = std::move(connection);
        }
        connections_.resize(kept);
        if (fds[1].revents & POLLIN)
            Accept();
    }
}

void ControlSocket::Accept()
{
    Platform::ScopedFd fd(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.Get() < 0)
        return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        LogMessage(LogLevel::Error, "connection refused: its peer's credentials are unknown (%s)",
                   std::strerror(errno));
        return SendStatusAndClose(std::move(fd), STATUS_ACCESS_DENIED);
    }
    // Root, the host's own user and members of the group are admitted. The group is looked up at
    // each connection, so a changed membership counts from the next one.
    if (peer.uid != 0 && peer.uid != ::geteuid() && !IsUserGroupMember(peer.uid)) {
        LogMessage(LogLevel::Warning, "connection of %s (pid %d) refused: not root and not in the group %s",
                   DescribeUser(peer.uid).c_str(), int(peer.pid), QX_USER_GROUP);
        return SendStatusAndClose(std::move(fd), STATUS_ACCESS_DENIED);
    }
    FileObject* file = nullptr;
    const NTSTATUS status = IoOpenDeviceObject(device_, &file);
    if (!NT_SUCCESS(status))
        return SendStatusAndClose(std::move(fd), status);
    // The caller's identity is in place before the peer is told it was admitted, so the first
    // request already carries it. Group members are served, but not as administrators.
    file->CallerUid = peer.uid;
    file->CallerGid = peer.gid;
    file->CallerIsAdministrator = peer.uid == 0 || peer.uid == ::geteuid();
    const ControlOpenAnswer admitted{STATUS_SUCCESS};
    if (!SendAll(fd.Get(), &admitted, sizeof admitted)) {
        // No Connection owns the file yet, so it has to be closed by hand; fd closes itself.
        IoCloseDevice(file);
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->fd = std::move(fd);
    connection->file = file;
    connections_.push_back(std::move(connection));
}

// Returns false when the connection has to be closed: end of stream, a malformed or stalled frame,
// or an answer that could not be sent. A request that the driver fails is still answered, and the
// connection stays open.
bool ControlSocket::ServeFrame(Connection& connection)
{
    const int fd = connection.fd.Get();
    ReceivedDescriptors received;
    ControlFrameRequest head{};
    if (ReadAll(fd, &head, sizeof head, true, received) != ReadResult::Complete)
        return false;
    // Checked before the buffers are allocated, since both lengths come from the peer.
    if (head.inputLength > CONTROL_FRAME_MAX_LENGTH || head.outputCapacity > CONTROL_FRAME_MAX_LENGTH)
        return false;
    std::vector<std::uint8_t> input(head.inputLength);
    std::vector<std::uint8_t> output(head.outputCapacity);
    bool keep = ReadAll(fd, input.data(), input.size(), false, received) == ReadResult::Complete;
    if (keep) {
        std::uint64_t information = 0;
        // This status stands if the descriptors are unacceptable. With two passed, the driver is
        // not called, the peer gets this status with byte count 0, and the connection goes on.
        NTSTATUS status = STATUS_INVALID_PARAMETER; // descriptors dropped, or more than one
        if (!received.truncated && received.fds.size() <= 1) {
            if (!received.fds.empty())
                connection.file->PassedFd = std::move(received.fds.front());
            status = IoDeviceControl(connection.file, head.code, input.data(), head.inputLength, output.data(),
                                     head.outputCapacity, &information);
            connection.file->PassedFd.Reset(); // unless the driver took it
        }
        received.fds.clear();
        ControlFrameAnswer answer{status, 0};
        std::size_t outputBytes = 0;
        if (NT_ERROR(status)) {
            // An error sends no output bytes; the count then just reports the driver's value,
            // capped to what 32 bits hold.
            answer.byteCount = information > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(information);
        } else {
            // Never sends more than the buffer holds: if the driver reports 600 bytes for a
            // capacity of 512, 512 are announced and sent.
            outputBytes = std::size_t(std::min<std::uint64_t>(information, head.outputCapacity));
            answer.byteCount = std::uint32_t(outputBytes);
        }
        keep = SendAll(fd, &answer, sizeof answer) && SendAll(fd, output.data(), outputBytes);
    }
    Base::SecureZero(input.data(), input.size()); // a mount request carries a header key
    Base::SecureZero(output.data(), output.size());
    return keep;
}

// The device's file is closed before the descriptor, so a peer that sees the connection end here
// finds its handle already released. Clearing the pointer keeps a second call from closing the
// file twice.
void ControlSocket::Close(Connection& connection)
{
    if (connection.file) {
        IoCloseDevice(connection.file);
        connection.file = nullptr;
    }
    connection.fd.Reset();
}

} // namespace Kernel
