#include "testing/UserConnection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace DriverTest {

namespace fs = std::filesystem;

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
        std::uint32_t status = 0xFFFFFFFF;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            ::recv(fd, &status, sizeof status, MSG_WAITALL);
        // The open status, and the connection itself.
        iovec part{&status, sizeof status};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        ::_exit(::sendmsg(pair[1], &message, 0) == sizeof status ? 0 : 1);
    }
    ::close(pair[1]);
    std::uint32_t status = 0xFFFFFFFF;
    iovec part{&status, sizeof status};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    int fd = -1;
    if (child > 0 && ::recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC) == sizeof status) {
        const cmsghdr* c = CMSG_FIRSTHDR(&message);
        if (c && c->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
    ::close(pair[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    if (fd < 0)
        return nullptr;
    return std::make_unique<ControlClient>(fd, status);
}

} // namespace DriverTest
