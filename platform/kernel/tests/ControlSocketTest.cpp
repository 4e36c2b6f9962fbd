// The control socket: handshake, framing, status rules, an exclusive device's one handle, many
// handles of a shared device, who is admitted, the caller's identity and descriptors, malformed
// frames.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "ControlProtocol.h"
#include "KernelTestRoot.h"
#include "platform/kernel/ControlSocket.h"
#include "platform/kernel/Device.h"
#include "platform/kernel/FileObject.h"

namespace {

using namespace Kernel;

constexpr std::uint32_t ECHO = 1, WARN = 2, FAIL = 3, HUGE_COUNT = 4, WHO = 5;

NTSTATUS Succeed(DeviceObject*, Irp* irp)
{
    irp->IoStatus = {STATUS_SUCCESS, 0};
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS Control(DeviceObject*, Irp* irp)
{
    auto* buffer = static_cast<std::uint8_t*>(irp->SystemBuffer);
    switch (irp->IoControlCode) {
    case ECHO:
        for (std::uint32_t i = 0; i < irp->InputBufferLength; ++i)
            buffer[i] = std::uint8_t(buffer[i] + 1);
        irp->IoStatus = {STATUS_SUCCESS, std::min(irp->InputBufferLength, irp->OutputBufferLength)};
        break;
    case WARN:
        std::memcpy(buffer, "\x3E\0\0\0", 4);
        irp->IoStatus = {STATUS_BUFFER_OVERFLOW, 4};
        break;
    case FAIL:
        irp->IoStatus = {STATUS_BUFFER_TOO_SMALL, 123};
        break;
    case HUGE_COUNT:
        irp->IoStatus = {STATUS_BUFFER_TOO_SMALL, 0x100000005ull};
        break;
    case WHO: {
        // The caller as the host knows it, and the inode of the descriptor it sent (0: none).
        FileObject* file = irp->File;
        struct stat st {};
        const std::uint32_t who[4] = {
            file->CallerUid, file->CallerGid, file->CallerIsAdministrator ? 1u : 0u,
            file->PassedFd.Get() >= 0 && ::fstat(file->PassedFd.Get(), &st) == 0 ? std::uint32_t(st.st_ino) : 0u};
        std::memcpy(buffer, who, sizeof who);
        irp->IoStatus = {STATUS_SUCCESS, sizeof who};
        break;
    }
    default:
        irp->IoStatus = {STATUS_INVALID_DEVICE_REQUEST, 0};
        break;
    }
    const NTSTATUS status = irp->IoStatus.Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

class ControlSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        driver_ = IoCreateDriverObject(u"\\Driver\\SocketTest");
        driver_->MajorFunction[IRP_MJ_CREATE] = &Succeed;
        driver_->MajorFunction[IRP_MJ_CLOSE] = &Succeed;
        driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &Control;
        ASSERT_EQ(IoCreateDevice(driver_, 0, u"\\Device\\QXSocketTest", 0x22, 0, Exclusive(), &device_),
                  STATUS_SUCCESS);
        device_->Flags.fetch_and(~DO_DEVICE_INITIALIZING);
        path_ = root_.Namespace() / "Device/QXSocketTest";
    }
    virtual bool Exclusive() const { return true; }
    void TearDown() override
    {
        IoDeleteDevice(device_);
        IoDeleteDriverObject(driver_);
        ControlSocket::SetFrameTimeout(5000);
    }

    // Connects and reads the open status.
    std::pair<int, std::uint32_t> Connect()
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::uint32_t status = 0xFFFFFFFF;
        EXPECT_EQ(::recv(fd, &status, 4, MSG_WAITALL), 4);
        return {fd, status};
    }

    struct Answer {
        std::uint32_t status, count;
        std::vector<std::uint8_t> output;
    };
    static std::optional<Answer> Request(int fd, std::uint32_t code, const std::vector<std::uint8_t>& input,
                                         std::uint32_t capacity)
    {
        ControlFrameRequest head{code, std::uint32_t(input.size()), capacity};
        ::send(fd, &head, sizeof head, MSG_NOSIGNAL);
        ::send(fd, input.data(), input.size(), MSG_NOSIGNAL);
        ControlFrameAnswer answer{};
        if (::recv(fd, &answer, sizeof answer, MSG_WAITALL) != sizeof answer)
            return std::nullopt;
        Answer result{answer.status, answer.byteCount, {}};
        if (!NT_ERROR(answer.status)) {
            result.output.resize(answer.byteCount);
            if (answer.byteCount && ::recv(fd, result.output.data(), answer.byteCount, MSG_WAITALL) != answer.byteCount)
                return std::nullopt;
        }
        return result;
    }

    static bool ClosedByPeer(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return false;
        char byte;
        return ::recv(fd, &byte, 1, 0) == 0;
    }

    KernelTest::KernelRoot root_;
    DriverObject* driver_ = nullptr;
    DeviceObject* device_ = nullptr;
    std::filesystem::path path_;
};

TEST_F(ControlSocketTest, SocketIsOpenToAllAndAnswersFollowTheStatusRules)
{
    // Anyone may connect (and be told whether it is admitted, see below).
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    auto [fd, open] = Connect();
    ASSERT_EQ(open, STATUS_SUCCESS);
    auto echo = Request(fd, ECHO, {1, 2, 3}, 3);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->status, STATUS_SUCCESS);
    EXPECT_EQ(echo->output, (std::vector<std::uint8_t>{2, 3, 4}));
    auto warn = Request(fd, WARN, {}, 4);
    ASSERT_TRUE(warn);
    EXPECT_EQ(warn->status, STATUS_BUFFER_OVERFLOW); // a warning carries its output
    EXPECT_EQ(warn->output, (std::vector<std::uint8_t>{0x3E, 0, 0, 0}));
    auto fail = Request(fd, FAIL, {9}, 100);
    ASSERT_TRUE(fail);
    EXPECT_EQ(fail->status, STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(fail->count, 123u); // an error reports the size only
    auto huge = Request(fd, HUGE_COUNT, {9}, 100);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->count, 0xFFFFFFFFu);
    auto none = Request(fd, 77, {}, 0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, STATUS_INVALID_DEVICE_REQUEST);
    ::close(fd);
}

TEST_F(ControlSocketTest, OneHandleAtATime)
{
    auto [first, open] = Connect();
    ASSERT_EQ(open, STATUS_SUCCESS);
    auto [second, refused] = Connect();
    EXPECT_EQ(refused, STATUS_ACCESS_DENIED);
    EXPECT_TRUE(ClosedByPeer(second));
    ::close(second);
    ASSERT_TRUE(Request(first, ECHO, {1}, 1)); // the first is undisturbed
    ::close(first);
    // Closing the connection closed the handle: a new one is admitted.
    auto [again, status] = Connect();
    EXPECT_EQ(status, STATUS_SUCCESS);
    ::close(again);
}

// The host sees a closed connection before it judges the next one: a client that closes its
// handle and opens it again at once is admitted every time.
TEST_F(ControlSocketTest, AClosedHandleCanBeReopenedAtOnce)
{
    for (int round = 0; round < 500; ++round) {
        auto [fd, open] = Connect();
        ASSERT_EQ(open, STATUS_SUCCESS) << "round " << round;
        if (round % 2 == 1) {
            ASSERT_TRUE(Request(fd, ECHO, {1}, 1)) << "round " << round;
        }
        ::close(fd);
    }
}

TEST_F(ControlSocketTest, MalformedFramesCloseOnlyThatConnection)
{
    ControlSocket::SetFrameTimeout(200);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool closeAfter;
    };
    const ControlFrameRequest oversize{ECHO, CONTROL_FRAME_MAX_LENGTH + 1, 0};
    const ControlFrameRequest bigOutput{ECHO, 0, 0xFFFFFFFF};
    const ControlFrameRequest promises{ECHO, 100, 0};
    auto bytesOf = [](const ControlFrameRequest& r) {
        std::vector<std::uint8_t> v(sizeof r);
        std::memcpy(v.data(), &r, sizeof r);
        return v;
    };
    const Case cases[] = {
        {"input length beyond the bound", bytesOf(oversize), false},
        {"output capacity beyond the bound", bytesOf(bigOutput), false},
        {"short header, peer leaves", {1, 2, 3, 4, 5}, true},
        {"input cut short, peer leaves", bytesOf(promises), true},
        {"short header, peer stalls", {1, 2, 3}, false},
        {"input cut short, peer stalls", bytesOf(promises), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto [fd, open] = Connect();
        ASSERT_EQ(open, STATUS_SUCCESS);
        ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        if (c.closeAfter) {
            ::close(fd);
        } else {
            EXPECT_TRUE(ClosedByPeer(fd));
            ::close(fd);
        }
        // The host goes on serving a new connection.
        auto next = Connect();
        ASSERT_EQ(next.second, STATUS_SUCCESS);
        EXPECT_TRUE(Request(next.first, ECHO, {5}, 1));
        ::close(next.first);
    }
}

// A device many may open: the host serves each connection as its own handle.
class SharedControlSocketTest : public ControlSocketTest {
protected:
    bool Exclusive() const override { return false; }

    // Sends a WHO request with the given descriptors (SCM_RIGHTS with the request head).
    static std::optional<Answer> RequestWithDescriptors(int fd, const std::vector<int>& descriptors)
    {
        ControlFrameRequest head{WHO, 0, 16};
        iovec part{&head, sizeof head};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)]{};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        if (!descriptors.empty()) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
            std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
        }
        if (::sendmsg(fd, &message, MSG_NOSIGNAL) != sizeof head)
            return std::nullopt;
        ControlFrameAnswer answer{};
        if (::recv(fd, &answer, sizeof answer, MSG_WAITALL) != sizeof answer)
            return std::nullopt;
        Answer result{answer.status, answer.byteCount, {}};
        if (!NT_ERROR(answer.status)) {
            result.output.resize(answer.byteCount);
            if (answer.byteCount && ::recv(fd, result.output.data(), answer.byteCount, MSG_WAITALL) != answer.byteCount)
                return std::nullopt;
        }
        return result;
    }

    static std::size_t OpenDescriptors()
    {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            ++count;
        return count;
    }
};

TEST_F(SharedControlSocketTest, ManyHandlesAtOnceAndAStalledFrameHoldsUpNoOneForGood)
{
    ControlSocket::SetFrameTimeout(200);
    auto [first, open1] = Connect();
    auto [second, open2] = Connect();
    auto [third, open3] = Connect();
    ASSERT_EQ(open1, STATUS_SUCCESS);
    ASSERT_EQ(open2, STATUS_SUCCESS);
    ASSERT_EQ(open3, STATUS_SUCCESS);
    ASSERT_TRUE(Request(second, ECHO, {1}, 1));
    ASSERT_TRUE(Request(first, ECHO, {2}, 1));
    // The third stops inside a frame: the others are still served, and it is closed.
    const std::uint8_t half[3] = {1, 2, 3};
    ::send(third, half, sizeof half, MSG_NOSIGNAL);
    auto echo = Request(first, ECHO, {7}, 1);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->output, std::vector<std::uint8_t>{8});
    EXPECT_TRUE(ClosedByPeer(third));
    ASSERT_TRUE(Request(second, ECHO, {3}, 1));
    ::close(first);
    ::close(second);
    ::close(third);
}

TEST_F(SharedControlSocketTest, TheCallerIsKnownByItsCredentialsAndStrangersAreRefused)
{
    auto [fd, open] = Connect();
    ASSERT_EQ(open, STATUS_SUCCESS);
    auto who = Request(fd, WHO, {}, 16);
    ASSERT_TRUE(who);
    ASSERT_EQ(who->output.size(), 16u);
    std::uint32_t fields[4];
    std::memcpy(fields, who->output.data(), sizeof fields);
    EXPECT_EQ(fields[0], ::geteuid());
    EXPECT_EQ(fields[1], ::getegid());
    EXPECT_EQ(fields[2], 1u); // the host's own uid
    // Whatever the request bytes say, the identity is the kernel's.
    ::close(fd);
    if (::geteuid() != 0)
        GTEST_SKIP() << "refusing another user needs root to become one";
    // A user who is neither root, the host's uid nor in the users' group ("nobody") is refused.
    std::filesystem::permissions(root_.Path(), std::filesystem::perms(0755));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        if (::connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(3);
        std::uint32_t status = 0;
        if (::recv(socketFd, &status, 4, MSG_WAITALL) != 4)
            ::_exit(4);
        char byte;
        ::_exit(status == STATUS_ACCESS_DENIED && ::recv(socketFd, &byte, 1, 0) == 0 ? 0 : 5);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

TEST_F(SharedControlSocketTest, OneDescriptorReachesTheDeviceAndMoreAreRefusedAndClosed)
{
    auto [fd, open] = Connect();
    ASSERT_EQ(open, STATUS_SUCCESS);
    const int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(file, &st), 0);
    const std::size_t before = OpenDescriptors();

    auto one = RequestWithDescriptors(fd, {file});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, STATUS_SUCCESS);
    std::uint32_t fields[4];
    ASSERT_EQ(one->output.size(), sizeof fields);
    std::memcpy(fields, one->output.data(), sizeof fields);
    EXPECT_EQ(fields[3], std::uint32_t(st.st_ino));

    auto two = RequestWithDescriptors(fd, {file, file});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->status, STATUS_INVALID_PARAMETER);
    // More than the host takes in at once: the control data is cut short, and refused.
    auto many = RequestWithDescriptors(fd, {file, file, file, file, file, file, file, file});
    ASSERT_TRUE(many);
    EXPECT_EQ(many->status, STATUS_INVALID_PARAMETER);
    auto none = Request(fd, WHO, {}, 16);
    ASSERT_TRUE(none);
    std::memcpy(fields, none->output.data(), sizeof fields);
    EXPECT_EQ(fields[3], 0u);             // a descriptor lives for its request only
    EXPECT_EQ(OpenDescriptors(), before); // every received descriptor was closed
    ::close(file);
    ::close(fd);
}

} // namespace
