// The service control manager against a private root, with a real service process
// (test_service) that reports its status through the pipe.
#include "platform/system/ServiceManager.h"
#include "platform/system/ServiceProcess.h"

#include "testing/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace Platform;
using ServiceTest::ProcessGone;
using ServiceTest::ReadFile;
using ServiceTest::ReadPid;
using ServiceTest::WriteFile;

namespace {

// Serves as both the user and the group id of an unprivileged process.
constexpr uid_t Nobody = 65534;

// Gives each test its own root folder, so records, logs and pid files of one test are not seen by
// the next. The service timeouts are not tied to that root and have to be reset separately.
class ServiceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running.
        if (!ServiceTest::IsRoot())
            GTEST_SKIP() << "changing the service database needs root";
        Services::SetServiceTimeouts(std::chrono::seconds(30), std::chrono::seconds(30));
    }
    // Some tests shorten the timeouts to force a failure. Without this reset the short values
    // would carry over into whatever runs next in the process.
    void TearDown() override { Services::SetServiceTimeouts(std::chrono::seconds(30), std::chrono::seconds(30)); }

    // Sets just the name and the image; type, start type, error control and display name keep
    // their defaults, which the first test pins down through the record text.
    ServiceConfig TestConfig(const std::string& name) const
    {
        ServiceConfig config;
        config.name = name;
        config.imagePath = QUILLON_TEST_SERVICE;
        return config;
    }

    // Registers a test service with a mode and returns a handle with all access.
    Service Register(const std::string& name, const std::string& mode = "run")
    {
        // The mode file is found by service name and must exist before Start, because it tells the
        // test service how to behave.
        WriteFile(root / ("test-service/" + name + ".mode"), mode + "\n");
        // This manager handle is gone when the function returns, so the service handle handed back
        // has to work without it.
        ServiceManager manager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS);
        EXPECT_TRUE(manager);
        Service service = manager.CreateService(TestConfig(name), SERVICE_ALL_ACCESS);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed registration
        // is noted here and the caller gets an empty handle.
        EXPECT_TRUE(service) << errno;
        return service;
    }

    // Gives 0 when the service never wrote its pid, which the disabled service test relies on.
    pid_t TestServicePid(const std::string& name) const { return ReadPid(root / ("test-service/" + name + ".pid")); }

    ServiceTest::TempRoot root;
    // Must be declared after root: members are built in order, and this one takes its path from
    // root. It is also destroyed first, before the folder it refers to.
    ServiceTest::ScopedRoot scopedRoot{root.Path()};
};

TEST_F(ServiceManagerTest, RecordIsWrittenReadAndFoundWithoutCase)
{
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(manager);
    ServiceConfig config = TestConfig("Quillon40");
    config.imagePath = "/opt/quillon/bin/quillon 40";
    ASSERT_TRUE(manager.CreateService(config, SERVICE_ALL_ACCESS));

    // The whole text is compared, so the order of the keys and the final line break are part of
    // the format. No display name was given, so the service name stands in for it.
    EXPECT_EQ(ReadFile(root / "var/lib/quillon/services/Quillon40"),
              "Type=1\nStart=3\nErrorControl=1\nImagePath=/opt/quillon/bin/quillon 40\nDisplayName=Quillon40\n");

    Service opened = manager.OpenService("QUILLON40", SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.Name(), "Quillon40");
    ServiceConfig read;
    ASSERT_TRUE(opened.QueryConfig(read));
    EXPECT_EQ(read.name, "Quillon40");
    EXPECT_EQ(read.displayName, "Quillon40");
    EXPECT_EQ(read.serviceType, SERVICE_KERNEL_DRIVER);
    EXPECT_EQ(read.startType, SERVICE_DEMAND_START);
    EXPECT_EQ(read.errorControl, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(read.imagePath, config.imagePath);

    // Names that differ just in case are the same service, so this counts as a duplicate. errno is
    // cleared first so that an older value cannot satisfy the check.
    errno = 0;
    EXPECT_FALSE(manager.CreateService(TestConfig("quillon40"), SERVICE_ALL_ACCESS));
    EXPECT_EQ(errno, EEXIST);

    Service deleter = manager.OpenService("quillon40", DELETE);
    ASSERT_TRUE(deleter);
    EXPECT_TRUE(deleter.Delete());
    EXPECT_FALSE(std::filesystem::exists(root / "var/lib/quillon/services/Quillon40"));
    errno = 0;
    EXPECT_FALSE(manager.OpenService("Quillon40", SERVICE_QUERY_CONFIG));
    EXPECT_EQ(errno, ENOENT);
    // The handle was opened before the deletion and is still open, but QueryConfig reports the
    // missing record instead of values remembered from earlier.
    errno = 0;
    EXPECT_FALSE(opened.QueryConfig(read));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(ServiceManagerTest, BadConfigurationsAreRefusedAndWriteNothing)
{
    struct Case {
        const char* what;
        ServiceConfig config;
    };
    // Starts from a valid configuration and changes one field, so a refusal can be put down to
    // that field alone.
    auto with = [this](auto change) {
        ServiceConfig config = TestConfig("Good");
        change(config);
        return config;
    };
    // The line break cases matter because a record holds one key=value pair per line: an image of
    // "/bin/x" followed by a break and "Type=2" would otherwise add a second Type line.
    const Case cases[] = {
        {"empty name", with([](ServiceConfig& c) { c.name = ""; })},
        {"hidden name", with([](ServiceConfig& c) { c.name = ".lock"; })},
        {"slash", with([](ServiceConfig& c) { c.name = "a/b"; })},
        {"backslash", with([](ServiceConfig& c) { c.name = "a\\b"; })},
        {"parent", with([](ServiceConfig& c) { c.name = ".."; })},
        {"line break", with([](ServiceConfig& c) { c.name = "a\nImagePath=/bin/sh"; })},
        {"long name", with([](ServiceConfig& c) { c.name = std::string(257, 'n'); })},
        {"relative image", with([](ServiceConfig& c) { c.imagePath = "bin/quillon40"; })},
        {"image line break", with([](ServiceConfig& c) { c.imagePath = "/bin/x\nType=2"; })},
        {"display line break", with([](ServiceConfig& c) { c.displayName = "x\ny"; })},
        {"type", with([](ServiceConfig& c) { c.serviceType = 7; })},
        {"start type", with([](ServiceConfig& c) { c.startType = 5; })},
        {"error control", with([](ServiceConfig& c) { c.errorControl = 4; })},
    };
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS);
    ASSERT_TRUE(manager);
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_FALSE(manager.CreateService(c.config, SERVICE_ALL_ACCESS)) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
    }
    std::size_t records = 0;
    std::error_code error;
    // With the error_code overload a missing folder yields an empty loop instead of an exception,
    // which also means no records. The lock file is not a record and is left out of the count.
    for (const auto& entry : std::filesystem::directory_iterator(root / "var/lib/quillon/services", error))
        records += entry.path().filename().string() != ".lock";
    EXPECT_EQ(records, 0u);
    // The unchanged base configuration is accepted, which shows that the refusals above came from
    // the changed fields.
    EXPECT_TRUE(manager.CreateService(TestConfig("Good"), SERVICE_ALL_ACCESS));
}

TEST_F(ServiceManagerTest, DatabaseNamesAndHandleRights)
{
    // An empty name selects the active database, and the name is compared without regard to case.
    EXPECT_TRUE(ServiceManager("", GENERIC_EXECUTE));
    EXPECT_TRUE(ServiceManager("servicesactive", GENERIC_EXECUTE));
    errno = 0;
    EXPECT_FALSE(ServiceManager("ServicesFailed", GENERIC_EXECUTE));
    EXPECT_EQ(errno, ENOENT);

    // A manager opened to connect only cannot create.
    ServiceManager reader(SERVICES_ACTIVE_DATABASE, GENERIC_READ);
    ASSERT_TRUE(reader);
    errno = 0;
    EXPECT_FALSE(reader.CreateService(TestConfig("Svc"), SERVICE_ALL_ACCESS));
    EXPECT_EQ(errno, EACCES);

    // The returned handle is dropped at once; the record stays and is opened again below with
    // narrower rights.
    Register("Svc");
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, GENERIC_EXECUTE);
    // Each operation needs its right; a closed handle has none.
    struct Case {
        // Also selects the operation: the loop looks at the first word, and anything other than
        // start, stop or delete runs QueryConfig. A new case has to begin with the matching word.
        const char* what;
        std::uint32_t access;
        int expected;
    };
    const Case cases[] = {
        {"start without SERVICE_START", SERVICE_STOP | SERVICE_QUERY_STATUS, EACCES},
        {"stop without SERVICE_STOP", SERVICE_START, EACCES},
        {"delete without DELETE", GENERIC_EXECUTE, EACCES},
        {"query without SERVICE_QUERY_CONFIG", SERVICE_START, EACCES},
    };
    for (const Case& c : cases) {
        Service service = manager.OpenService("Svc", c.access);
        // Opening succeeds with the narrow rights, so the refusal that follows comes from the
        // operation and not from OpenService.
        ASSERT_TRUE(service) << c.what;
        errno = 0;
        bool done = true;
        ServiceConfig config;
        if (std::string_view(c.what).starts_with("start"))
            done = service.Start();
        else if (std::string_view(c.what).starts_with("stop"))
            done = service.Control(SERVICE_CONTROL_STOP);
        else if (std::string_view(c.what).starts_with("delete"))
            done = service.Delete();
        else
            done = service.QueryConfig(config);
        EXPECT_FALSE(done) << c.what;
        EXPECT_EQ(errno, c.expected) << c.what;
    }
    Service service = manager.OpenService("Svc", SERVICE_ALL_ACCESS);
    errno = 0;
    EXPECT_FALSE(service.Control(2)); // pause: no such control here
    EXPECT_EQ(errno, EINVAL);
    // A closed handle reports EBADF, which callers can tell apart from the EACCES of an open
    // handle that lacks a right.
    service.Close();
    errno = 0;
    EXPECT_FALSE(service.Start());
    EXPECT_EQ(errno, EBADF);
    manager.Close();
    errno = 0;
    EXPECT_FALSE(manager.OpenService("Svc", SERVICE_START));
    EXPECT_EQ(errno, EBADF);
}

TEST_F(ServiceManagerTest, StartRunsTheImageAsADaemonAndStopEndsIt)
{
    Service service = Register("Svc");
    ASSERT_TRUE(service.Start()) << errno;

    ServiceStatus status;
    ASSERT_TRUE(service.QueryStatus(status));
    EXPECT_EQ(status.currentState, SERVICE_RUNNING);
    const pid_t pid = TestServicePid("Svc");
    EXPECT_EQ(status.processId, pid);
    // A process that is in a session of its own but does not lead it cannot acquire a controlling
    // terminal.
    EXPECT_NE(getsid(pid), getsid(0));    // its own session
    EXPECT_EQ(getsid(pid) == pid, false); // and not the leader of it

    // What the service was given: its name and root, "/" as working folder, standard input from
    // /dev/null, no descriptor of the caller's but the status pipe (3).
    const std::string log = ReadFile(root / "var/log/quillon/Svc.log");
    EXPECT_NE(log.find("service Svc\n"), std::string::npos) << log;
    EXPECT_NE(log.find("root " + root.Path().string() + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("cwd /\n"), std::string::npos) << log;
    EXPECT_NE(log.find("fds 0 1 2 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("stdin /dev/null\n"), std::string::npos) << log;
    EXPECT_NE(log.find("status-pipe yes\n"), std::string::npos) << log;

    // A running service refuses both a second start and its deletion, each with its own errno, and
    // stays up for the checks that follow.
    errno = 0;
    EXPECT_FALSE(service.Start());
    EXPECT_EQ(errno, EALREADY);
    errno = 0;
    EXPECT_FALSE(service.Delete());
    EXPECT_EQ(errno, EBUSY);

    ASSERT_TRUE(service.Control(SERVICE_CONTROL_STOP)) << errno;
    // Control returns after the process has ended, so no waiting loop is needed here.
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_NE(ReadFile(root / "var/log/quillon/Svc.log").find("stopping\n"), std::string::npos);
    // The pid file goes away with the process; the log stays and holds the line written while
    // stopping.
    EXPECT_FALSE(std::filesystem::exists(root / "var/log/quillon/Svc.pid"));
    ASSERT_TRUE(service.QueryStatus(status));
    EXPECT_EQ(status.currentState, SERVICE_STOPPED);
    EXPECT_EQ(status.processId, 0);
    errno = 0;
    EXPECT_FALSE(service.Control(SERVICE_CONTROL_STOP));
    EXPECT_EQ(errno, ESRCH);

    // It starts again once stopped.
    ASSERT_TRUE(service.Start()) << errno;
    EXPECT_TRUE(service.Control(SERVICE_CONTROL_STOP));
    EXPECT_TRUE(service.Delete());
}

TEST_F(ServiceManagerTest, FailedStartsLeaveNoProcessAndNoRecordOfOne)
{
    // The mode drives the test service, and expected is the errno that Start must turn the outcome
    // into.
    struct Case {
        const char* name;
        const char* mode;
        int expected;
    };
    // The number after "fail" is the status the service reports. A warning status fails the start
    // as well, and a code without an errno of its own becomes EIO. A service that exits without a
    // report gives EPROTO, and one that never reports gives ETIMEDOUT. "linger" stands for a
    // service that reports its failure, and Start must still leave no process behind.
    const Case cases[] = {
        {"Collision", "fail C0000035", EEXIST},
        {"WrongPassword", "fail C000006A", EKEYREJECTED},
        {"Warning", "fail 80000005", EOVERFLOW},
        {"UnknownError", "fail C0DE0001", EIO},
        {"Silent", "exit", EPROTO},
        {"Lingering", "linger C000009A", ENOMEM},
        {"Hanging", "hang", ETIMEDOUT},
    };
    // Half a second keeps the hanging case short. The values must be set before the first Start,
    // and TearDown puts the long ones back.
    Services::SetServiceTimeouts(std::chrono::milliseconds(500), std::chrono::milliseconds(500));
    for (const Case& c : cases) {
        Service service = Register(c.name, c.mode);
        errno = 0;
        EXPECT_FALSE(service.Start()) << c.name;
        EXPECT_EQ(errno, c.expected) << c.name;
        const pid_t pid = TestServicePid(c.name);
        // A positive pid proves that the process really ran; without that, the check that it is
        // gone would prove nothing.
        EXPECT_GT(pid, 0) << c.name;
        EXPECT_TRUE(ProcessGone(pid)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(root / ("var/log/quillon/" + std::string(c.name) + ".pid")));
        ServiceStatus status;
        ASSERT_TRUE(service.QueryStatus(status));
        EXPECT_EQ(status.currentState, SERVICE_STOPPED) << c.name;
    }
}

TEST_F(ServiceManagerTest, ImagesThatCannotRunFailWithTheExecError)
{
    // The file has no execute permission. Even root needs at least one execute bit to run a file,
    // so EACCES is expected here too.
    WriteFile(root / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::filesystem::path image;
        int expected;
    };
    const Case cases[] = {
        {root / "missing", ENOENT},
        {root / "not-executable", EACCES},
    };
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS);
    int index = 0;
    for (const Case& c : cases) {
        // The counter gives the names Image0 and Image1; a repeated name would fail with EEXIST
        // before the image is ever tried.
        ServiceConfig config = TestConfig("Image" + std::to_string(index++));
        config.imagePath = c.image;
        Service service = manager.CreateService(config, SERVICE_ALL_ACCESS);
        // Creation accepts an absolute path without checking that it can be run, so the error
        // surfaces in Start.
        ASSERT_TRUE(service);
        errno = 0;
        EXPECT_FALSE(service.Start()) << c.image;
        EXPECT_EQ(errno, c.expected) << c.image;
    }
}

TEST_F(ServiceManagerTest, DisabledServiceDoesNotStart)
{
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS);
    ServiceConfig config = TestConfig("Off");
    config.startType = SERVICE_DISABLED;
    Service service = manager.CreateService(config, SERVICE_ALL_ACCESS);
    ASSERT_TRUE(service);
    errno = 0;
    EXPECT_FALSE(service.Start());
    EXPECT_EQ(errno, EPERM);
    // No pid was written, so the refusal came before the image was launched.
    EXPECT_EQ(TestServicePid("Off"), 0);
}

TEST_F(ServiceManagerTest, StopThatTimesOutLeavesTheServiceRunning)
{
    Service service = Register("Stubborn", "ignore-term");
    ASSERT_TRUE(service.Start()) << errno;
    // The first value limits starting and the second stopping. The stop limit is cut to 300 ms
    // after the service is up, so that the start itself still has its full 30 seconds.
    Services::SetServiceTimeouts(std::chrono::seconds(30), std::chrono::milliseconds(300));
    errno = 0;
    EXPECT_FALSE(service.Control(SERVICE_CONTROL_STOP));
    EXPECT_EQ(errno, ETIMEDOUT);
    ServiceStatus status;
    ASSERT_TRUE(service.QueryStatus(status));
    // A stop that times out does not fall back to killing the process: the state stays running and
    // the pid stays valid, so a caller may try again.
    EXPECT_EQ(status.currentState, SERVICE_RUNNING);
    EXPECT_FALSE(ProcessGone(TestServicePid("Stubborn")));
}

TEST_F(ServiceManagerTest, ServiceThatDiedOrWhosePidWasReusedCountsAsStopped)
{
    Service service = Register("Svc");
    ASSERT_TRUE(service.Start()) << errno;
    const pid_t pid = TestServicePid("Svc");
    kill(pid, SIGKILL);
    // kill returns before the process has ended, so the test polls once per millisecond. Querying
    // earlier could still find it running.
    while (!ProcessGone(pid))
        usleep(1000);
    ServiceStatus status;
    ASSERT_TRUE(service.QueryStatus(status));
    EXPECT_EQ(status.currentState, SERVICE_STOPPED);
    ASSERT_TRUE(service.Start()) << errno; // not "already running"
    ASSERT_TRUE(service.Control(SERVICE_CONTROL_STOP));

    // A pid file naming a live process with another start time: another program has the pid now.
    WriteFile(root / "var/log/quillon/Svc.pid", std::to_string(getpid()) + " 1\n");
    // The pid file holds a pid and a start time, and both must match. Using the pid of the test
    // guarantees a live process, while the start time 1 is not its own.
    ASSERT_TRUE(service.QueryStatus(status));
    EXPECT_EQ(status.currentState, SERVICE_STOPPED);
    errno = 0;
    EXPECT_FALSE(service.Control(SERVICE_CONTROL_STOP)); // and this process gets no SIGTERM
    EXPECT_EQ(errno, ESRCH);
}

// Runs body in a child process and returns its exit code.
template <typename Body>
int InChild(Body body)
{
    // The child ends through _exit, so neither destructors nor exit handlers run there and the
    // fixture is torn down once, by the parent. An exit code keeps 8 bits, so body must return 0
    // to 255; -1 means that the child was ended by a signal.
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Checks made in a child do not reach the parent's test result, so the child returns its failures
// as bits. An exit code of 9, for example, means that steps 1 and 8 failed. The value 100 marks a
// failed change of user; the bits add up to 63 at most, so it cannot be confused with them.
TEST_F(ServiceManagerTest, OnlyRootChangesTheDatabase)
{
    Register("Svc");
    // The group has to change first, because a process that has given up root may no longer change
    // its group.
    const int result = InChild([] {
        if (setgid(Nobody) != 0 || setuid(Nobody) != 0)
            return 100;
        int failures = 0;
        errno = 0;
        if (ServiceManager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS) || errno != EACCES)
            failures |= 1;
        errno = 0;
        if (ServiceManager(SERVICES_ACTIVE_DATABASE, GENERIC_EXECUTE) || errno != EACCES)
            failures |= 2;
        ServiceManager reader(SERVICES_ACTIVE_DATABASE, SC_MANAGER_CONNECT);
        // Returns at once, since the remaining steps all need an open manager.
        if (!reader)
            return failures | 4;
        errno = 0;
        if (reader.OpenService("Svc", SERVICE_START) || errno != EACCES)
            failures |= 8;
        errno = 0;
        if (reader.OpenService("Svc", DELETE) || errno != EACCES)
            failures |= 16;
        // Reading stays open to other users. The name is asked for in lower case and must come
        // back as it was registered.
        Service query = reader.OpenService("svc", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
        ServiceStatus status;
        ServiceConfig config;
        if (!query || !query.QueryStatus(status) || !query.QueryConfig(config) || config.name != "Svc")
            failures |= 32;
        return failures;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(ServiceManagerTest, ProgramsAtTheSameTimeTakeTurns)
{
    // Several programs register the same name and start the same service at once: the lock lets
    // exactly one of each succeed, and the record stays whole.
    constexpr int Programs = 6;
    WriteFile(root / "test-service/Shared.mode", "run\n");
    // The programs wait at a gate that opens once they all exist, so that they really overlap.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[Programs];
    for (int i = 0; i < Programs; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            // read reports end of file once no process holds the write end. Each child therefore
            // closes its inherited copy, or the gate would never open.
            close(gate[1]);
            char none;
            // Nothing is ever written to the pipe, so a result other than 0 means that the gate
            // failed, not that it opened.
            if (read(gate[0], &none, 1) != 0)
                _exit(16);
            ServiceManager manager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS);
            ServiceConfig config;
            config.name = "Shared";
            config.imagePath = QUILLON_TEST_SERVICE;
            const bool created = static_cast<bool>(manager.CreateService(config, SERVICE_ALL_ACCESS));
            // Saved at once, because the calls below may overwrite errno.
            const int createError = errno;
            // Works for the programs that lost the race to create as well, since the record exists
            // by then.
            Service service = manager.OpenService("Shared", SERVICE_START);
            const bool started = service.Start();
            const int startError = errno;
            // Bit 1 stands for created and bit 2 for started; 4 and 8 mark a loser that failed
            // with something other than EEXIST or EALREADY.
            int code = (created ? 1 : 0) | (started ? 2 : 0);
            if (!created && createError != EEXIST)
                code |= 4;
            if (!started && startError != EALREADY)
                code |= 8;
            _exit(code);
        }
    }
    close(gate[0]);
    // Closing the parent's write end is what lets the gate open, so it has to come after the last
    // fork and before the waits below.
    close(gate[1]);
    int created = 0;
    int started = 0;
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        // 28 is 4 + 8 + 16, the failure bits. The codes 0 to 3 are all fine: 3 did both, 1 created
        // and 2 started, as the program that creates need not be the one that starts.
        EXPECT_EQ(code & 28, 0) << code;
        created += code & 1;
        started += (code >> 1) & 1;
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(started, 1);
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS);
    Service service = manager.OpenService("Shared", SERVICE_ALL_ACCESS);
    ServiceConfig config;
    ASSERT_TRUE(service.QueryConfig(config));
    EXPECT_EQ(config.imagePath, QUILLON_TEST_SERVICE);
    // The stop comes from a process that did not start the service, so it depends on what was
    // recorded on disk, and it leaves nothing running after the test.
    EXPECT_TRUE(service.Control(SERVICE_CONTROL_STOP));
}

} // namespace
