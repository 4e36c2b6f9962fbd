#include "testing/TestUsers.h"
#include "testing/VolumeTools.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "ControlProtocol.h"

namespace DriverTest {

namespace fs = std::filesystem;

TestUsers::~TestUsers()
{
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        RunProgram({"userdel", *it});
    if (madeGroup_)
        RunProgram({"groupdel", QX_USER_GROUP});
}

bool TestUsers::EnsureGroup()
{
    if (::getgrnam(QX_USER_GROUP))
        return true;
    const ProgramResult made = RunProgram({"groupadd", "--system", QX_USER_GROUP});
    if (made.exitCode != 0) {
        problem_ = "groupadd failed: " + made.output;
        return false;
    }
    madeGroup_ = true;
    return true;
}

std::optional<TestUser> TestUsers::Add(const std::string& tag, bool member)
{
    if (::geteuid() != 0) {
        problem_ = "making users needs root";
        return std::nullopt;
    }
    if (member && !EnsureGroup())
        return std::nullopt;
    const std::string name = "qx" + tag + std::to_string(::getpid());
    std::vector<std::string> command = {"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin"};
    if (member) {
        command.push_back("--groups");
        command.push_back(QX_USER_GROUP);
    }
    command.push_back(name);
    const ProgramResult made = RunProgram(command);
    if (made.exitCode != 0) {
        problem_ = "useradd failed: " + made.output;
        return std::nullopt;
    }
    made_.push_back(name);
    const passwd* entry = ::getpwnam(name.c_str());
    if (!entry) {
        problem_ = "the new user " + name + " is not in the user database";
        return std::nullopt;
    }
    return TestUser{name, entry->pw_uid, entry->pw_gid};
}

namespace {

bool Become(const TestUser& user)
{
    return ::initgroups(user.name.c_str(), user.gid) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
           ::setresuid(user.uid, user.uid, user.uid) == 0;
}

} // namespace

int RunAs(const TestUser& user, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
        ::_exit(Become(user) ? body() : 255);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

std::unique_ptr<ControlClient> ConnectAs(const TestUser& user, const fs::path& socket)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pair[0]);
        if (!Become(user))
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

std::size_t OpenDescriptorCount(pid_t pid)
{
    std::size_t count = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

} // namespace DriverTest
