// The control socket: handshake, framing, status rules, one handle at a time, malformed frames.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

#include "ControlProtocol.h"
#include "KernelTestRoot.h"
#include "platform/kernel/ControlSocket.h"
#include "platform/kernel/Device.h"

namespace {

using namespace Kernel;

// Plays the client of a device's control socket. The fixture makes a driver and a device under a
// test root, connects to the socket at the device's path and reads a four-byte open status, after
// which request and answer frames alternate on the stream. Requests end in Control, where the
// control code picks the IoStatus, so a test can compare what the handler reported with what the
// socket delivered. Connect has to come before Request on a descriptor, because the open status is
// the first thing in the stream.
constexpr std::uint32_t ECHO = 1, WARN = 2, FAIL = 3, HUGE_COUNT = 4;

// Serves both opening and closing and refuses neither, so a STATUS_ACCESS_DENIED read by Connect
// was not decided by this driver.
NTSTATUS Succeed(DeviceObject*, Irp* irp)
{
    irp->IoStatus = {STATUS_SUCCESS, 0};
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

NTSTATUS Control(DeviceObject*, Irp* irp)
{
    // Input and output share this one buffer: ECHO changes the input in place and the answer's
    // bytes are taken from the same memory.
    auto* buffer = static_cast<std::uint8_t*>(irp->SystemBuffer);
    switch (irp->IoControlCode) {
    case ECHO:
        for (std::uint32_t i = 0; i < irp->InputBufferLength; ++i)
            buffer[i] = std::uint8_t(buffer[i] + 1);
        // Bounded by both lengths, so the count covers neither bytes that were not sent nor bytes
        // the client has no room for.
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
        // Needs more than 32 bits, while the frame's count has 32. Cut to its low half it would
        // arrive as 5; the test expects 0xFFFFFFFF instead.
        irp->IoStatus = {STATUS_BUFFER_TOO_SMALL, 0x100000005ull};
        break;
    default:
        irp->IoStatus = {STATUS_INVALID_DEVICE_REQUEST, 0};
        break;
    }
    // Copied first because a completed request belongs to its issuer again and must not be read
    // afterwards.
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
        // The argument true makes the device exclusive, which is what OneHandleAtATime depends on.
        ASSERT_EQ(IoCreateDevice(driver_, 0, u"\\Device\\QXSocketTest", 0x22, 0, true, &device_), STATUS_SUCCESS);
        // A new device carries this flag until its driver clears it; in the Windows driver model
        // it cannot be opened before that.
        device_->Flags.fetch_and(~DO_DEVICE_INITIALIZING);
        path_ = root_.Namespace() / "Device/QXSocketTest";
    }
    void TearDown() override
    {
        // The device goes before the driver it belongs to, and both go before root_, which is
        // destroyed with the fixture after TearDown.
        IoDeleteDevice(device_);
        IoDeleteDriverObject(driver_);
        // The timeout is static and outlives the fixture. Restoring it here also covers a test
        // that an ASSERT ended early.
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
        // Not a success value, so a failed read cannot pass for STATUS_SUCCESS, which is 0.
        std::uint32_t status = 0xFFFFFFFF;
        EXPECT_EQ(::recv(fd, &status, 4, MSG_WAITALL), 4);
        return {fd, status};
    }

    // For an error status, count holds the reported size and output stays empty.
    struct Answer {
        std::uint32_t status, count;
        std::vector<std::uint8_t> output;
    };
    // Sends the header and then the input, and blocks for the answer. Empty when the connection
    // ends before a whole answer has arrived.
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
        // Bytes follow the header only when the status is no error. After FAIL the count is 123
        // but nothing follows, so reading on would wait for bytes that never come.
        if (!NT_ERROR(answer.status)) {
            result.output.resize(answer.byteCount);
            if (answer.byteCount && ::recv(fd, result.output.data(), answer.byteCount, MSG_WAITALL) != answer.byteCount)
                return std::nullopt;
        }
        return result;
    }

    // A read of 0 bytes is the end of the stream. The poll's limit turns a host that keeps the
    // connection open into a failure instead of a hang.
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

TEST_F(ControlSocketTest, SocketIsPrivateAndAnswersFollowTheStatusRules)
{
    // lstat does not follow links, so the socket itself must be at the path.
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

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
    // Control has no case for 77, so this takes the default branch.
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
        // Odd rounds close after a request, even ones straight after the handshake, so the
        // reopening is tried from both states.
        if (round % 2 == 1) {
            ASSERT_TRUE(Request(fd, ECHO, {1}, 1)) << "round " << round;
        }
        ::close(fd);
    }
}

TEST_F(ControlSocketTest, MalformedFramesCloseOnlyThatConnection)
{
    // Must stay well below the 5000 ms ClosedByPeer waits, or the stalled cases could run out of
    // time before the host gives up on them.
    ControlSocket::SetFrameTimeout(200);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // True when the client hangs up in the middle of a frame; false when it stays and the host
        // has to close.
        bool closeAfter;
    };
    // One past the bound, the smallest length that must be refused. No input follows, so the
    // header alone has to decide.
    const ControlFrameRequest oversize{ECHO, CONTROL_FRAME_MAX_LENGTH + 1, 0};
    const ControlFrameRequest bigOutput{ECHO, 0, 0xFFFFFFFF};
    // A valid header announcing 100 bytes of input that are never sent.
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
        // The device admits one handle at a time, so success here also shows that the malformed
        // connection's handle was closed.
        ASSERT_EQ(next.second, STATUS_SUCCESS);
        EXPECT_TRUE(Request(next.first, ECHO, {5}, 1));
        ::close(next.first);
    }
}

} // namespace
