/*
 * Runs the daemon as a child process and talks to it over its Unix control socket. Start spawns it
 * with an environment tied to the private root and polls until a probe connection is admitted;
 * Stop and Kill reap it and reset pid_, which is positive only while there is a child to wait for.
 * A client reads its open status on connecting, then sends one request at a time: header, input,
 * and back the answer's header and output. A failed exchange shows as status 0xFFFFFFFF, the value
 * an Answer starts with.
 */
#include "testing/DaemonClient.h"
#include "testing/VolumeTools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace DriverTest {

namespace fs = std::filesystem;

// Compares the second field of each mount line as text, so the path has to be absolute and spelt
// as the kernel lists it.
bool IsMountPoint(const fs::path& path)
{
    std::ifstream mounts("/proc/mounts");
    std::string device, point, rest;
    while (mounts >> device >> point && std::getline(mounts, rest))
        if (point == path.string())
            return true;
    return false;
}

bool IsBlockDevice(const fs::path& path)
{
    struct stat st {};
    // stat follows links, so a drive letter's link to a loop device counts as a block device.
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

fs::path FileBehindLink(const fs::path& link)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    struct stat st {};
    if (ec || ::stat(target.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return target;
    // The kernel names a loop device's file under its numbers: for 7:0 that is
    // /sys/dev/block/7:0/loop/backing_file. If it cannot be read, the result is an empty path.
    std::ifstream backing("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                          std::to_string(minor(st.st_rdev)) + "/loop/backing_file");
    std::string line;
    std::getline(backing, line);
    return line;
}

Daemon::~Daemon()
{
    // The process goes first, so that nothing is still serving or adding mounts while they are
    // cleared.
    if (pid_ > 0 && Stop() < 0)
        Kill();
    if (keepLeftovers_)
        return;
    ClearVolumesUnder(root_); // what a failed test left: file systems of its letters, loop devices
    // The disks' files, each a FUSE mount of its own.
    std::error_code ec;
    // The error_code forms keep the destructor from throwing; a missing directory just ends the
    // loop.
    for (fs::directory_iterator it(Namespace() / "Device/QXVirtualDisks", ec), end; !ec && it != end; it.increment(ec))
        if (IsMountPoint(it->path()))
            ::umount2(it->path().c_str(), MNT_DETACH);
}

bool Daemon::Start(const std::string& program)
{
    const std::string rootVariable = "QUILLON_ROOT=" + root_.string();
    // The test's own QUILLON_ variables are left out below, so none of them can redirect the
    // daemon away from this root.
    std::vector<std::string> environment{rootVariable};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QUILLON_", 8) != 0)
            environment.emplace_back(*e);
    // A daemon under a private root stays off the machine's own system bus (its suspend and its
    // users' sessions) unless the test names a bus of its own.
    if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
        environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (root_ / "run/no-system-bus").string());
    // Filled only once environment is complete: these pointers lead into its strings, and a later
    // push_back could move them.
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = (root_ / "quillon40.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Neither output stays with the test's: a daemon outliving an aborted test must not hold the
    // runner's pipe open.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so anything but 0 is a failure.
    if (spawned != 0)
        return false;
    pid_ = pid;
    // Up to 500 rounds of 20 ms, about 10 s besides the probes. On a timeout pid_ stays set, so
    // the destructor still stops the daemon.
    for (int attempt = 0; attempt < 500; ++attempt) {
        int status = 0;
        // An early exit is reaped here, and pid_ is reset so that no later signal goes to a reused
        // process id.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (fs::is_directory(Namespace() / "Device/QXVirtualDisks") && fs::exists(ControlPath())) {
            // The probe's connection closes on return, so the next client may have to wait until
            // the daemon has let go of it.
            ControlClient probe(ControlPath());
            if (probe.OpenStatus() == STATUS_SUCCESS)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int Daemon::Stop()
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    // 1000 rounds of 10 ms give the daemon about 10 s to end by itself. An end by signal also
    // yields -1, as it has no exit status.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return -1;
}

void Daemon::Kill()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

ControlClient::ControlClient(const fs::path& socket)
{
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return;
    std::uint32_t status = 0;
    // A refused connection or a short read leaves openStatus_ at 0xFFFFFFFF.
    if (::recv(fd_, &status, 4, MSG_WAITALL) == 4)
        openStatus_ = status;
}

ControlClient::~ControlClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ControlClient::Answer ControlClient::Request(std::uint32_t code, const std::vector<std::uint8_t>& input,
                                             std::uint32_t capacity, const std::vector<int>& descriptors)
{
    Answer answer;
    ControlFrameRequest head{code, std::uint32_t(input.size()), capacity};
    iovec part{&head, sizeof head};
    // CMSG_SPACE includes the padding after the descriptors, CMSG_LEN below does not; for one
    // descriptor on 64-bit Linux they are 24 and 20.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * descriptors.size()));
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (!descriptors.empty()) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
    }
    // The descriptors travel with the header, ahead of the input. The kernel duplicates them, so
    // the caller still closes its own. MSG_NOSIGNAL turns a closed connection into an error
    // instead of a SIGPIPE that would end the test.
    if (::sendmsg(fd_, &message, MSG_NOSIGNAL) != sizeof head ||
        (!input.empty() && ::send(fd_, input.data(), input.size(), MSG_NOSIGNAL) != ssize_t(input.size())))
        return answer;
    ControlFrameAnswer reply{};
    if (::recv(fd_, &reply, sizeof reply, MSG_WAITALL) != sizeof reply)
        return answer;
    answer.status = reply.status;
    answer.count = reply.byteCount;
    // Warnings carry output as well; List depends on that to read the needed size from a
    // STATUS_BUFFER_OVERFLOW answer.
    if (!NT_ERROR(reply.status) && reply.byteCount) {
        answer.output.resize(reply.byteCount);
        if (::recv(fd_, answer.output.data(), reply.byteCount, MSG_WAITALL) != ssize_t(reply.byteCount))
            answer.status = 0xFFFFFFFF;
    }
    return answer;
}

std::uint32_t ControlClient::Dismount(std::uint32_t id, bool force)
{
    std::vector<std::uint8_t> request(sizeof(UnmountRequest));
    const UnmountRequest head{id, std::uint8_t(force ? 1 : 0)};
    std::memcpy(request.data(), &head, sizeof head);
    return Request(IOCTL_QX_UNMOUNT, request, 0).status;
}

std::vector<std::uint8_t> ControlClient::List()
{
    // Four bytes hold just the needed size, which the second request then uses as its capacity.
    // Any status but the overflow gives an empty listing.
    const Answer first = Request(IOCTL_QX_LIST_DISKS, {}, 4);
    if (first.status != STATUS_BUFFER_OVERFLOW)
        return {};
    std::uint32_t needed = 0;
    std::memcpy(&needed, first.output.data(), 4);
    return Request(IOCTL_QX_LIST_DISKS, {}, needed).output;
}

bool ControlClient::Closed()
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1)
        return false;
    // End of stream makes the socket readable with 0 bytes. Pending data gives false and loses one
    // byte, so this belongs after the last request.
    char byte;
    return ::recv(fd_, &byte, 1, 0) == 0;
}

std::uint32_t IdOf(const std::vector<std::uint8_t>& listing, char16_t letter, std::uint32_t* openCount)
{
    for (std::size_t at = 0; at + sizeof(DiskRecord) <= listing.size();) {
        DiskRecord record;
        // Copied out because the paths between records have varying lengths, so a record may start
        // at an unaligned offset.
        std::memcpy(&record, listing.data() + at, sizeof record);
        if (record.driveLetter == letter) {
            if (openCount)
                *openCount = record.openCount;
            return record.diskId;
        }
        // A path of 10 bytes puts the next record 10 bytes past the end of this one. openCount is
        // left untouched when no record matches.
        at += sizeof record + record.pathLength;
    }
    return 0xFFFFFFFF;
}

// Qualified because the member's name hides the free function.
std::uint32_t ControlClient::IdOf(char letter) { return DriverTest::IdOf(List(), char16_t(letter)); }

std::unique_ptr<ControlClient> ConnectWhenAdmitted(const fs::path& socket)
{
    for (int attempt = 0; attempt < 300; ++attempt) {
        auto client = std::make_unique<ControlClient>(socket);
        if (client->OpenStatus() == STATUS_SUCCESS)
            return client;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

} // namespace DriverTest
