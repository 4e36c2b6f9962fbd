// Device handles against a device served over a real Unix socket by the test, which speaks the
// control device's framing so that every answer the client must handle can be produced.
#include "platform/system/DeviceHandle.h"
#include "platform/system/CallObserver.h"

#include "testing/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Platform;
namespace fs = std::filesystem;

namespace {

// One request as read from the connection: a header of three 32-bit words (code, input length,
// output capacity), followed by the input bytes.
struct Request {
    std::uint32_t code = 0;
    std::uint32_t capacity = 0;
    std::vector<unsigned char> input;
};

// What a handler wants sent back. Nothing ties count to the size of output, so a test can also
// describe an answer that breaks the framing.
struct Answer {
    std::uint32_t status = 0;
    std::uint32_t count = 0;
    std::vector<unsigned char> output; // sent as it is after status and count
    bool hangUpAfterStatus = false;    // close the connection after the status word
};

// Appends the value lowest byte first: 0xC0000022 goes out as 22 00 00 C0.
void PutU32(std::vector<unsigned char>& to, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        to.push_back(static_cast<unsigned char>(value >> shift));
}

std::uint32_t GetU32(const unsigned char* from)
{
    // The top byte is widened to unsigned before the shift, since as an int a value of 0x80 or
    // more would be shifted into the sign bit.
    return from[0] | from[1] << 8 | from[2] << 16 | static_cast<std::uint32_t>(from[3]) << 24;
}

// Collects exactly length bytes, however the stream splits them. False means that the peer closed
// or the read failed before that; a length of zero succeeds without reading, which a request
// without input relies on.
bool ReadAll(int fd, void* buffer, std::size_t length)
{
    auto* to = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t got = read(fd, to, length);
        if (got <= 0)
            return false;
        to += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

void WriteAll(int fd, const std::vector<unsigned char>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL a client that has already closed its end gives an error here instead
        // of a SIGPIPE that would end the test program. The rest of the bytes is then dropped
        // without a report, as some tests make the client hang up.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Binds a listening socket at root/run/quillon/Device/NAME, linked from DosDevices/NAME.
int Listen(const fs::path& root, const std::string& name)
{
    const fs::path device = root / "run/quillon/Device";
    fs::create_directories(device);
    fs::create_directories(root / "run/quillon/DosDevices");
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Long roots are reached through the folder's descriptor.
    const int folder = open(device.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address field of a Unix socket is about a hundred bytes long, so the path goes through
    // the open folder's entry in /proc and its length does not depend on the root's.
    const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // A failure is recorded but does not stop the test: the descriptor is returned all the same,
    // and the caller closes it.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0)
        ADD_FAILURE() << "cannot listen at " << device / name << ": " << std::strerror(errno);
    close(folder);
    // The link is relative to DosDevices, so it leads to the socket wherever the root lies.
    fs::create_symlink("../Device/" + name, root / "run/quillon/DosDevices" / name);
    return fd;
}

// A device served by a thread of the test: it sends the open status, then answers each request
// with what the handler returns, one connection at a time.
class TestDevice {
public:
    using Handler = std::function<Answer(const Request&)>;

    // The socket is listening before the thread starts, so a client may connect as soon as the
    // constructor returns; until it is accepted, its connection waits in the backlog.
    TestDevice(const fs::path& root, const std::string& name, std::uint32_t openStatus, Handler handler)
        : listener_(Listen(root, name)), openStatus_(openStatus), handler_(std::move(handler))
    {
        if (pipe2(stop_, O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe";
        // Started last, because Serve uses the listener, the stop pipe and the handler from its
        // first moment.
        thread_ = std::thread([this] { Serve(); });
    }
    ~TestDevice()
    {
        // Closing the write end wakes both poll loops, as the read end then reports a hang-up. The
        // descriptors the thread still uses may be closed only after the join; a handler that is
        // running finishes first.
        close(stop_[1]);
        thread_.join();
        close(stop_[0]);
        close(listener_);
    }

    std::vector<Request> Requests()
    {
        // Returns a copy made under the lock, because the serving thread may be appending at the
        // same time.
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Accepts clients one after the other until the stop pipe is closed. While a connection is
    // served no other is accepted, so a second client gets no open status until the first has
    // closed.
    void Serve()
    {
        for (;;) {
            pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            poll(watched, 2, -1);
            // Tested against any event, not POLLIN alone: closing the pipe's other end is reported
            // as POLLHUP, which poll delivers without being asked.
            if (watched[1].revents != 0)
                return;
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            std::vector<unsigned char> open;
            PutU32(open, openStatus_);
            WriteAll(connection, open);
            // A non-zero open status is a refusal: the client gets those four bytes and then the
            // end of the connection.
            if (openStatus_ == 0)
                ServeConnection(connection);
            close(connection);
        }
    }

    // Answers requests on one connection until the client closes it, the device is stopped or an
    // answer asks for a hang-up. The connection is closed by Serve.
    void ServeConnection(int connection)
    {
        for (;;) {
            pollfd watched[2] = {{connection, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            poll(watched, 2, -1);
            if (watched[1].revents != 0)
                return;
            unsigned char header[12];
            if (!ReadAll(connection, header, sizeof(header)))
                return;
            Request request;
            request.code = GetU32(header);
            // The second header word sets how many input bytes are read below, after the third
            // word, the capacity, has been taken.
            request.input.resize(GetU32(header + 4));
            request.capacity = GetU32(header + 8);
            if (!ReadAll(connection, request.input.data(), request.input.size()))
                return;
            {
                const std::lock_guard lock(mutex_);
                // Recorded before the answer is sent, so a client that has its answer can count on
                // finding the request in Requests().
                requests_.push_back(request);
            }
            const Answer answer = handler_(request);
            std::vector<unsigned char> reply;
            PutU32(reply, answer.status);
            // The client has received the status word and finds the end of the stream where the
            // count should be.
            if (answer.hangUpAfterStatus) {
                WriteAll(connection, reply);
                return;
            }
            PutU32(reply, answer.count);
            reply.insert(reply.end(), answer.output.begin(), answer.output.end());
            WriteAll(connection, reply);
        }
    }

    int listener_;
    std::uint32_t openStatus_;
    Handler handler_;
    int stop_[2] = {-1, -1};
    std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};

// Gives each test a root of its own. The order of the members matters: scopedRoot is built from
// root's path, so root has to be declared first.
class DeviceHandleTest : public ::testing::Test {
protected:
    ServiceTest::TempRoot root;
    ServiceTest::ScopedRoot scopedRoot{root.Path()};
};

TEST_F(DeviceHandleTest, NamesThatDoNotReachADevice)
{
    struct Case {
        const char* name;
        int expected;
    };
    // Tried while the test has not yet created the Device and DosDevices folders: a missing
    // namespace has to look like a missing device.
    const Case beforeNamespace[] = {
        {"\\\\.\\QXDiskControl40", ENOENT},
    };
    for (const Case& c : beforeNamespace) {
        // Cleared first, so that a value left by an earlier case cannot pass for the expected one.
        errno = 0;
        EXPECT_FALSE(DeviceHandle(c.name)) << c.name;
        EXPECT_EQ(errno, c.expected) << c.name;
    }

    fs::create_directories(root / "run/quillon/Device");
    fs::create_directories(root / "run/quillon/DosDevices");
    // A socket left behind by a daemon that is gone.
    close(Listen(root.Path(), "Stale"));
    ServiceTest::WriteFile(root / "run/quillon/Device/Plain", "not a device");
    fs::create_symlink("../Device/Plain", root / "run/quillon/DosDevices/Plain");
    fs::create_symlink("../Device/Nothing", root / "run/quillon/DosDevices/Dangling");

    // Three groups: names with no live device behind them give ENOENT, a regular file in a
    // device's place gives ENODEV, and names of the wrong form give EINVAL. The last are a missing
    // or different prefix, an empty name, "..", and names with a further backslash or a slash,
    // which could otherwise lead out of the DosDevices folder.
    const Case cases[] = {
        {"\\\\.\\Missing", ENOENT},  {"\\\\.\\Stale", ENOENT},
        {"\\\\.\\Dangling", ENOENT}, {"\\\\.\\Plain", ENODEV},
        {"QXDiskControl40", EINVAL}, {"\\\\.\\", EINVAL},
        {"\\\\.\\..", EINVAL},       {"\\\\.\\..\\Device\\X", EINVAL},
        {"\\\\.\\a/b", EINVAL},      {"\\\\?\\QXDiskControl40", EINVAL},
    };
    for (const Case& c : cases) {
        errno = 0;
        DeviceHandle handle(c.name);
        EXPECT_FALSE(handle.IsOpen()) << c.name;
        EXPECT_EQ(errno, c.expected) << c.name;
    }
}

TEST_F(DeviceHandleTest, OpenReadsTheOpenStatus)
{
    TestDevice open(root.Path(), "Open", 0, [](const Request&) { return Answer{}; });
    // Both refusals reach the client as an open status and differ in what it makes of them:
    // 0xC0000022 becomes EACCES with InUse() true, 0xC0000035 becomes EEXIST with InUse() false.
    TestDevice busy(root.Path(), "Busy", 0xC0000022, [](const Request&) { return Answer{}; });
    TestDevice odd(root.Path(), "Odd", 0xC0000035, [](const Request&) { return Answer{}; });

    std::vector<std::string> observed;
    // The observer holds a reference to the local vector, so it is taken off again below, before
    // the vector goes away.
    SetCallObserver([&](ObservedCall call, std::string_view detail) {
        if (call == ObservedCall::OpenDevice)
            observed.emplace_back(detail);
    });
    // The temporary handle is closed at the end of the statement. That frees the device for the
    // next line, as it serves one connection at a time.
    EXPECT_TRUE(DeviceHandle("\\\\.\\Open"));
    EXPECT_TRUE(DeviceHandle("\\\\.\\oPEN")); // object names compare without case
    errno = 0;
    const DeviceHandle held("\\\\.\\Busy");
    EXPECT_FALSE(held);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(held.InUse());
    errno = 0;
    const DeviceHandle refused("\\\\.\\Odd");
    EXPECT_FALSE(refused);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(refused.InUse());
    SetCallObserver({});
    // Failed opens are observed too, and the name is passed on as the caller spelled it, "oPEN"
    // included.
    EXPECT_EQ(observed, (std::vector<std::string>{"\\\\.\\Open", "\\\\.\\oPEN", "\\\\.\\Busy", "\\\\.\\Odd"}));
}

TEST_F(DeviceHandleTest, RequestsAndAnswersAreFramedLittleEndian)
{
    // The device answers by the code: the low byte picks the case.
    TestDevice device(root.Path(), "Dev", 0, [](const Request& request) {
        switch (request.code & 0xFF) {
        case 0x04: // success with two bytes
            return Answer{0, 2, {0x00, 0x04}};
        case 0x08: // an informational status counts as success
            return Answer{0x40000000, 1, {0x7F}};
        case 0x0C: // "more data": four bytes copied, the warning reported
            return Answer{0x80000005, 4, {0x34, 0x12, 0, 0}};
        case 0x10: // an error: nothing copied, the count is the size needed
            return Answer{0xC0000023, 66, {}};
        default:
            return Answer{0xC0000010, 0, {}};
        }
    });
    DeviceHandle handle("\\\\.\\Dev");
    ASSERT_TRUE(handle);

    struct Case {
        std::uint32_t code;
        std::vector<unsigned char> input;
        std::uint32_t capacity;
        bool success;
        int error;
        std::uint32_t bytes;
        std::vector<unsigned char> output; // the caller's buffer afterwards
    };
    // Expected results for the answers above, in the same order. In the fourth case 65 bytes go in
    // with no room for output, and the count of 66 still reaches the caller along with ERANGE. The
    // last code, ending in 0x14, falls to the default answer: EINVAL, a count of 0 and a buffer
    // left as it was.
    const Case cases[] = {
        {0x222004, {}, 2, true, 0, 2, {0x00, 0x04}},
        {0x222008, {1, 2, 3}, 1, true, 0, 1, {0x7F}},
        {0x22200C, {}, 4, false, EOVERFLOW, 4, {0x34, 0x12, 0, 0}},
        {0x222010, std::vector<unsigned char>(65, 0xAB), 0, false, ERANGE, 66, {}},
        {0x222014, {9, 9, 9, 9, 1}, 3, false, EINVAL, 0, {0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        // The filler 0xEE shows which bytes were left alone, and 12345, which no case expects,
        // shows that the count is set on failures as well.
        std::vector<unsigned char> output(c.capacity, 0xEE);
        std::uint32_t bytes = 12345;
        errno = 0;
        const bool done = handle.Control(c.code, c.input.data(), static_cast<std::uint32_t>(c.input.size()),
                                         output.data(), c.capacity, bytes);
        EXPECT_EQ(done, c.success) << std::hex << c.code;
        if (!c.success) {
            EXPECT_EQ(errno, c.error) << std::hex << c.code;
        }
        EXPECT_EQ(bytes, c.bytes) << std::hex << c.code;
        // An empty expectation stands for a buffer that must keep its filler.
        if (c.output.empty())
            EXPECT_EQ(output, std::vector<unsigned char>(c.capacity, 0xEE));
        else
            EXPECT_EQ(output, c.output) << std::hex << c.code;
    }
    const std::vector<Request> seen = device.Requests();
    // All five requests went through one handle, so an answer with an error status must not have
    // closed it. They are compared in the order sent, which checks the header words and the input
    // as they arrived.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].code, cases[i].code);
        EXPECT_EQ(seen[i].input, cases[i].input);
        EXPECT_EQ(seen[i].capacity, cases[i].capacity);
    }
}

TEST_F(DeviceHandleTest, BrokenExchangesCloseTheHandle)
{
    TestDevice device(root.Path(), "Dev", 0, [](const Request& request) {
        // With the capacity of 4 used below, the answer announces and sends 5 bytes. The client
        // must refuse it with EPROTO rather than write past the buffer.
        if (request.code == 1) // more output than the caller has room for
            return Answer{0, request.capacity + 1, std::vector<unsigned char>(request.capacity + 1, 1)};
        Answer hangUp;
        hangUp.hangUpAfterStatus = true;
        return hangUp;
    });
    struct Case {
        std::uint32_t code;
        int error;
    };
    for (const Case c : {Case{1, EPROTO}, Case{2, ENODEV}}) {
        // Each round needs a new handle, since the broken exchange closes the old one; that also
        // ends the device's connection, so it can accept the next.
        DeviceHandle handle("\\\\.\\Dev");
        ASSERT_TRUE(handle);
        unsigned char output[4];
        // Starts at 7 so that the check for 0 proves the count was reset.
        std::uint32_t bytes = 7;
        errno = 0;
        EXPECT_FALSE(handle.Control(c.code, nullptr, 0, output, sizeof(output), bytes));
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(bytes, 0u);
        EXPECT_FALSE(handle.IsOpen());
        errno = 0;
        // Once closed, the handle fails at once with EBADF instead of using a stream whose
        // position is no longer known.
        EXPECT_FALSE(handle.Control(c.code, nullptr, 0, output, sizeof(output), bytes));
        EXPECT_EQ(errno, EBADF);
    }
}

// A server that takes no connections (its process stopped, its socket still there): a connection
// waits in its backlog unanswered, and once the backlog is full the connect itself waits. An open
// given a time to be answered in fails with ETIMEDOUT in both cases; a device that answers opens.
TEST_F(DeviceHandleTest, AnOpenGivenATimeFailsWhenTheDeviceDoesNotAnswer)
{
    TestDevice answering(root.Path(), "Answering", 0, [](const Request&) { return Answer{}; });
    EXPECT_TRUE(DeviceHandle("\\\\.\\Answering", std::chrono::seconds(30)));

    const int mute = Listen(root.Path(), "Mute"); // listens, never accepts
    errno = 0;
    // The kernel completes a connect while the backlog has room, even if nobody accepts. The time
    // therefore runs out while waiting for the open status, not in the connect.
    EXPECT_FALSE(DeviceHandle("\\\\.\\Mute", std::chrono::milliseconds(200)));
    EXPECT_EQ(errno, ETIMEDOUT) << "a connection left in the backlog";

    std::vector<int> waiting;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (root / "run/quillon/Device/Mute").string();
    // This path is used directly, not through /proc, so it has to fit the address; being strictly
    // shorter than the field, it leaves a zero byte at the end of the zeroed array.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    // Connects without blocking until the kernel answers EAGAIN, the sign of a full backlog. The
    // sockets are kept so that their connections stay pending, and the limit of 64 ends the loop
    // if that answer never comes.
    for (bool full = false; !full && waiting.size() < 64;) {
        waiting.push_back(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        full = connect(waiting.back(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
               errno == EAGAIN;
    }
    errno = 0;
    // Now there is no room left, so the connect itself has to respect the time limit.
    EXPECT_FALSE(DeviceHandle("\\\\.\\Mute", std::chrono::milliseconds(200)));
    EXPECT_EQ(errno, ETIMEDOUT) << "a connect waiting for room in a full backlog (" << waiting.size()
                                << " connections)";
    for (const int fd : waiting)
        close(fd);
    close(mute);
}

TEST_F(DeviceHandleTest, RootLongerThanASocketAddress)
{
    // One component of 120 characters is by itself longer than the 108 bytes a Unix socket address
    // holds on Linux, so neither side can use the plain path.
    const fs::path longRoot = root / std::string(120, 'r');
    fs::create_directories(longRoot);
    // The fixture's ScopedRoot was made for the shorter root; this one is made for the folder the
    // device listens under.
    ServiceTest::ScopedRoot scoped(longRoot);
    TestDevice device(longRoot, "QXDiskControl40", 0, [](const Request&) { return Answer{0, 1, {42}}; });
    DeviceHandle handle("\\\\.\\QXDiskControl40");
    ASSERT_TRUE(handle) << std::strerror(errno);
    unsigned char output = 0;
    std::uint32_t bytes = 0;
    EXPECT_TRUE(handle.Control(3, nullptr, 0, &output, 1, bytes));
    EXPECT_EQ(output, 42);
}

TEST_F(DeviceHandleTest, DeviceServedByAnotherUserIsRefused)
{
    if (!ServiceTest::IsRoot())
        GTEST_SKIP() << "serving a device as another user needs root";
    fs::create_directories(root / "run/quillon/Device");
    fs::create_directories(root / "run/quillon/DosDevices");
    // The server process gives up root below and still has to create its socket in this folder.
    fs::permissions(root / "run/quillon/Device", fs::perms::all);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t server = fork();
    if (server == 0) {
        // The group is changed first: after setuid the process would no longer have the right to
        // change it. The child leaves through _exit throughout, so that it does not run the
        // clean-up of the test program it was forked from.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (root / "run/quillon/Device/Fake").string();
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener, 1) != 0)
            _exit(2);
        (void)!write(ready[1], "r", 1);
        const int connection = accept(listener, nullptr, nullptr);
        // The open status is a success, so a refusal seen by the client comes from who serves the
        // device and not from its answer.
        const unsigned char status[4] = {0, 0, 0, 0};
        (void)!send(connection, status, 4, MSG_NOSIGNAL);
        char byte;
        (void)!read(connection, &byte, 1);
        _exit(0);
    }
    // Without its own copy of the write end, the parent reads an end of file if the child exits
    // early, and the assertion below fails instead of waiting for ever.
    close(ready[1]);
    char byte = 0;
    // The byte is written after listen, so from here on the socket can take the connection.
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    fs::create_symlink("../Device/Fake", root / "run/quillon/DosDevices/Fake");
    errno = 0;
    EXPECT_FALSE(DeviceHandle("\\\\.\\Fake"));
    EXPECT_EQ(errno, EACCES);
    int status = 0;
    // The child leaves accept only when a client connects, so this wait also depends on the
    // refused open having got as far as the connection. Exit status 1 means it could not change
    // user, 2 that it could not listen.
    waitpid(server, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
