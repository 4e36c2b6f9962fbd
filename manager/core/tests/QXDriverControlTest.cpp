// The driver client's opening sequence against a private root: with a real service process
// that brings up no device (test_service), and with the driver's own program when the build has it.
#include "manager/core/QXDriverControl.h"

#include "platform/system/CallObserver.h"
#include "platform/system/ServiceManager.h"
#include "platform/system/WinApiException.h"

#include "ControlProtocol.h"
#include "testing/DriverAvailability.h"
#include "testing/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

using namespace Platform;
namespace fs = std::filesystem;

namespace {

// Counts the platform calls the opening sequence makes.
struct CallCounts {
    int deviceOpens = 0;
    int managerOpens = 0;
    int serviceStarts = 0;
};

class CountCalls {
public:
    CountCalls()
    {
        SetCallObserver([this](ObservedCall call, std::string_view) {
            const std::lock_guard lock(mutex_);
            switch (call) {
            case ObservedCall::OpenDevice:
                ++counts_.deviceOpens;
                break;
            case ObservedCall::OpenServiceManager:
                ++counts_.managerOpens;
                break;
            case ObservedCall::StartService:
                ++counts_.serviceStarts;
                break;
            }
        });
    }
    ~CountCalls() { SetCallObserver({}); }
    CountCalls(const CountCalls&) = delete;
    CountCalls& operator=(const CountCalls&) = delete;

    CallCounts Take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(counts_, CallCounts{});
    }

private:
    std::mutex mutex_;
    CallCounts counts_;
};

class DriverClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ServiceTest::IsRoot())
            GTEST_SKIP() << "registering and starting the driver's service needs root";
    }
    void TearDown() override
    {
        // Stop what runs from the root through the service manager, so that it unloads cleanly.
        ServiceManager manager("", SC_MANAGER_ALL_ACCESS);
        Service service = manager.OpenService(QX_DRIVER_SERVICE_NAME, SERVICE_STOP);
        if (service)
            service.Control(SERVICE_CONTROL_STOP);
    }

    void RegisterDriverService(const std::string& image, const std::string& mode = "run")
    {
        ServiceTest::WriteFile(root / ("test-service/" + std::string(QX_DRIVER_SERVICE_NAME) + ".mode"), mode + "\n");
        ServiceManager manager("", SC_MANAGER_ALL_ACCESS);
        ServiceConfig config;
        config.name = QX_DRIVER_SERVICE_NAME;
        config.imagePath = image;
        ASSERT_TRUE(manager.CreateService(config, SERVICE_ALL_ACCESS)) << std::strerror(errno);
    }

    bool DriverServiceRunning()
    {
        ServiceManager manager("", SC_MANAGER_CONNECT);
        Service service = manager.OpenService(QX_DRIVER_SERVICE_NAME, SERVICE_QUERY_STATUS);
        ServiceStatus status;
        return service && service.QueryStatus(status) && status.currentState == SERVICE_RUNNING;
    }

    ServiceTest::TempRoot root;
    ServiceTest::ScopedRoot scopedRoot{root.Path()};
};

TEST_F(DriverClientTest, NoDriverInstalledMeansNoDriver)
{
    CountCalls calls;
    EXPECT_FALSE(OpenDriverControl());
    const CallCounts counts = calls.Take();
    EXPECT_EQ(counts.deviceOpens, 1);
    EXPECT_EQ(counts.managerOpens, 1);
    EXPECT_EQ(counts.serviceStarts, 0); // the service could not be opened
    EXPECT_FALSE(StartDriverService());
}

TEST_F(DriverClientTest, ServiceRunningWithoutItsDevice)
{
    // The service runs but its device is missing: the start is refused as already running, which
    // counts as started; the retry fails too and the client stays empty, with no error raised.
    RegisterDriverService(QUILLON_TEST_SERVICE);
    CountCalls calls;
    ASSERT_TRUE(StartDriverService());
    EXPECT_TRUE(DriverServiceRunning());
    EXPECT_TRUE(StartDriverService()); // already running
    calls.Take();

    EXPECT_FALSE(OpenDriverControl());
    const CallCounts counts = calls.Take();
    EXPECT_EQ(counts.deviceOpens, 2);
    EXPECT_EQ(counts.managerOpens, 1);
    EXPECT_EQ(counts.serviceStarts, 1);
}

TEST_F(DriverClientTest, ServiceThatFailsToStartMeansNoDriver)
{
    RegisterDriverService(QUILLON_TEST_SERVICE, "fail C0000001");
    CountCalls calls;
    EXPECT_FALSE(OpenDriverControl());
    const CallCounts counts = calls.Take();
    EXPECT_EQ(counts.deviceOpens, 1); // no retry after a failed start
    EXPECT_EQ(counts.serviceStarts, 1);
    EXPECT_FALSE(DriverServiceRunning());
}

TEST_F(DriverClientTest, DeviceThatCannotBeOpenedLeavesTheServiceAlone)
{
    // Something other than "not found": here the name leads to no device.
    RegisterDriverService(QUILLON_TEST_SERVICE);
    fs::create_directories(root / "run/quillon/DosDevices");
    ServiceTest::WriteFile(root / "run/quillon/DosDevices/QXDiskControl40", "");
    CountCalls calls;
    EXPECT_FALSE(OpenDriverControl());
    const CallCounts counts = calls.Take();
    EXPECT_EQ(counts.deviceOpens, 1);
    EXPECT_EQ(counts.managerOpens, 0);
    EXPECT_FALSE(DriverServiceRunning());
}

TEST_F(DriverClientTest, OpeningFailureRaisesErrorOpeningDriver)
{
    try {
        QXDriverControl control;
        FAIL() << "opened a device that does not exist";
    } catch (const winapi_exception& error) {
        EXPECT_EQ(error.message(), "Error opening driver");
        EXPECT_EQ(error.code(), 2u);
        EXPECT_STREQ(error.what(), "[Error opening driver] No such file or directory\n (2)");
    }
}

TEST(DriverClientTextTest, FailedRequestTexts)
{
    // What the callers raise after a failed request: the system's text for the code, or the bare
    // message when the system has none.
    EXPECT_STREQ(winapi_exception("DeviceIoControl error", 13).what(),
                 "[DeviceIoControl error] Permission denied\n (13)");
    EXPECT_STREQ(winapi_exception("DeviceIoControl error", 0x4000).what(), "DeviceIoControl error");
}

TEST(DriverClientOnceTest, FirstCallDecidesForTheWholeProcess)
{
    // Process-wide state: the calls run in a child of their own.
    ServiceTest::TempRoot root;
    const pid_t child = fork();
    if (child == 0) {
        ServiceTest::ScopedRoot scoped(root.Path());
        CountCalls calls;
        const std::shared_ptr<QXDriverControl> first = GetDriverControl();
        const std::shared_ptr<QXDriverControl> second = GetDriverControl();
        const CallCounts counts = calls.Take();
        _exit(first == nullptr && second == nullptr && counts.deviceOpens == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// With the driver's own program.
class DriverClientDaemonTest : public DriverClientTest {
protected:
    void SetUp() override
    {
        DriverClientTest::SetUp();
        if (IsSkipped())
            return;
#ifdef QUILLON40_PROGRAM
        driver = QUILLON40_PROGRAM;
#endif
        if (auto reason = QuillonTest::DriverUnavailableReason(driver))
            GTEST_SKIP() << *reason;
        RegisterDriverService(driver);
    }
    std::string driver;
};

TEST_F(DriverClientDaemonTest, DriverLoadedOneOpenAndNoServiceCall)
{
    ASSERT_TRUE(StartDriverService());
    CountCalls calls;
    const std::shared_ptr<QXDriverControl> control = OpenDriverControl();
    ASSERT_TRUE(control);
    const CallCounts counts = calls.Take();
    EXPECT_EQ(counts.deviceOpens, 1);
    EXPECT_EQ(counts.managerOpens, 0);

    VersionReply version{0xFF, 0xFF};
    std::uint32_t bytes = 0;
    ASSERT_TRUE(control->DeviceIoControl(IOCTL_QX_GET_VERSION, nullptr, 0, &version, sizeof(version), bytes));
    EXPECT_EQ(bytes, 2u);
    EXPECT_EQ(version.major, 4);
    EXPECT_EQ(version.minor, 0);

    // A request the driver refuses: errno carries its status, the count the size it needed.
    const unsigned char shortMount[10] = {};
    errno = 0;
    EXPECT_FALSE(control->DeviceIoControl(IOCTL_QX_MOUNT, shortMount, sizeof(shortMount), nullptr, 0, bytes));
    const int error = errno;
    EXPECT_EQ(error, ERANGE); // STATUS_BUFFER_TOO_SMALL
    EXPECT_EQ(bytes, 66u);
    EXPECT_EQ(std::string(winapi_exception("DeviceIoControl error").what()),
              "[DeviceIoControl error] " + std::string(std::strerror(error)) + "\n (" + std::to_string(error) + ")");
}

TEST_F(DriverClientDaemonTest, RegisteredButStoppedIsStartedThenOpened)
{
    CountCalls calls;
    const std::shared_ptr<QXDriverControl> control = OpenDriverControl();
    ASSERT_TRUE(control);
    const CallCounts counts = calls.Take();
    EXPECT_EQ(counts.deviceOpens, 2);
    EXPECT_EQ(counts.managerOpens, 1);
    EXPECT_EQ(counts.serviceStarts, 1);
    EXPECT_TRUE(DriverServiceRunning());
}

// The driver serves any number of managers: a second one opens beside the first, without
// touching the service, and both are answered.
TEST_F(DriverClientDaemonTest, ASecondManagerIsServedBesideTheFirst)
{
    const std::shared_ptr<QXDriverControl> first = OpenDriverControl();
    ASSERT_TRUE(first);
    CountCalls calls;
    QXDriverControl second;
    const std::shared_ptr<QXDriverControl> waited = OpenDriverControlWaiting(std::chrono::milliseconds(0), {});
    ASSERT_TRUE(waited);
    for (QXDriverControl* control : {first.get(), &second, waited.get()}) {
        DiskCountReply count{};
        std::uint32_t bytes = 0;
        EXPECT_TRUE(control->DeviceIoControl(IOCTL_QX_GET_DISK_COUNT, nullptr, 0, &count, sizeof count, bytes))
            << std::strerror(errno);
        EXPECT_EQ(count.mounted, 0u);
    }
    const CallCounts counts = calls.Take();
    EXPECT_EQ(counts.deviceOpens, 2);
    EXPECT_EQ(counts.managerOpens, 0);
    EXPECT_EQ(counts.serviceStarts, 0);
}

// The waiting open is the whole opening sequence: a stopped driver is started, once.
TEST_F(DriverClientDaemonTest, AWaitingOpenStartsAStoppedDriver)
{
    CountCalls calls;
    const std::shared_ptr<QXDriverControl> control = OpenDriverControlWaiting(std::chrono::milliseconds(0), {});
    EXPECT_TRUE(control);
    const CallCounts counts = calls.Take();
    EXPECT_EQ(counts.deviceOpens, 2);
    EXPECT_EQ(counts.serviceStarts, 1);
    EXPECT_TRUE(DriverServiceRunning());
}

// A driver whose process is stopped takes the connection and never answers: the waiting open
// gives up when the wait is over (at least DRIVER_ANSWER_TIME_MIN) and says so.
// True once every thread of the process is stopped (state T), within 5 seconds.
bool AllThreadsStopped(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream in(task.path() / "stat");
            const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::size_t close = stat.rfind(')');
            all = all && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
        }
        if (all && !ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(DriverClientDaemonTest, AWaitingOpenGivesUpOnADriverThatDoesNotAnswer)
{
    ASSERT_TRUE(StartDriverService());
    const pid_t daemon = ServiceTest::ReadPid(root / "var/log/quillon/Quillon40.pid");
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{daemon};
    // The stop reaches each of the daemon's threads on its own: wait until all of them are stopped,
    // or one may still answer the open.
    ASSERT_TRUE(AllThreadsStopped(daemon));
    try {
        OpenDriverControlWaiting(std::chrono::milliseconds(0), {});
        ADD_FAILURE() << "a stopped driver answered";
    } catch (const DriverNotAnswering& error) {
        EXPECT_EQ(error.code(), static_cast<std::uint32_t>(ETIMEDOUT));
        EXPECT_EQ(error.message(), "Error opening driver");
    }
}

TEST_F(DriverClientDaemonTest, DriverRunningWithoutItsDeviceLink)
{
    ASSERT_TRUE(StartDriverService());
    ASSERT_TRUE(fs::remove(root / "run/quillon/DosDevices/QXDiskControl40"));
    CountCalls calls;
    EXPECT_FALSE(OpenDriverControl());
    const CallCounts counts = calls.Take();
    EXPECT_EQ(counts.deviceOpens, 2);
    EXPECT_EQ(counts.serviceStarts, 1);
}

} // namespace
