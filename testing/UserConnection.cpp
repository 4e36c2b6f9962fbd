/*
 * Opens a connection under another user's identity and passes the open descriptor back over a
 * socket pair. The forked child becomes the user, connects, reads the first status word, then
 * sends word and descriptor in one message; the parent receives both, reaps the child and builds a
 * ControlClient from them.
 */
#include "testing/UserConnection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace DriverTest {

namespace fs = std::filesystem;

namespace {

// A message of one status word with room for one descriptor, for sendmsg and recvmsg.
struct StatusMessage {
    StatusMessage()
    {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    // message points at part and control, and part at status, all inside this object, so a copy
    // would still refer to the original.
    StatusMessage(const StatusMessage&) = delete;
    StatusMessage& operator=(const StatusMessage&) = delete;

    // The parent receives this value when the child read no status from the socket.
    std::uint32_t status = 0xFFFFFFFF;
    iovec part{&status, sizeof status};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
};

} // namespace

std::unique_ptr<ControlClient> ConnectAs(const TestUser& user, const fs::path& socket)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        if (!BecomeUser(user))
            ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        // The open status, and the connection itself.
        StatusMessage sent;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            ::recv(fd, &sent.status, sizeof sent.status, MSG_WAITALL);
        // SCM_RIGHTS has the kernel give the receiver its own descriptor for the connection, which
        // therefore outlives the child.
        cmsghdr* c = CMSG_FIRSTHDR(&sent.message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        ::_exit(::sendmsg(pair[1], &sent.message, 0) == sizeof sent.status ? 0 : 1);
    }
    ::close(pair[1]);
    StatusMessage received;
    int fd = -1;
    // With the parent's copy of pair[1] closed, a child that exits without sending ends recvmsg
    // with 0 instead of leaving it blocked.
    if (child > 0 && ::recvmsg(pair[0], &received.message, MSG_CMSG_CLOEXEC) == sizeof received.status) {
        const cmsghdr* c = CMSG_FIRSTHDR(&received.message);
        if (c && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
    ::close(pair[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    if (fd < 0)
        return nullptr;
    return std::make_unique<ControlClient>(fd, received.status);
}

} // namespace DriverTest
