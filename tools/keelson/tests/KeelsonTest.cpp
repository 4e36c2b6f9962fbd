// keelson run as a process against a private QUILLON_ROOT; its output is compared byte for byte.
#include "platform/system/DeviceHandle.h"
#include "platform/system/ServiceManager.h"

#include "testing/DriverAvailability.h"
#include "testing/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <regex>
#include <sstream>
#include <fstream>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Platform;
using ServiceTest::ProcessGone;
using ServiceTest::ReadFile;
using ServiceTest::ReadPid;
using ServiceTest::WriteFile;
namespace fs = std::filesystem;

namespace {

// Written out here instead of shared with the tool, so a change to the tool's usage text has to be
// repeated by hand. The help test also relies on it, as the text that --help must begin with.
const std::string Usage = "[Keelson 1.1]\n--------------------\n"
                          "Command line:\n Keelson <command> <driver name> [driver path]\n  Commands:\n"
                          "   /REG           - register driver, driver path must be specified\n"
                          "   /UNREG         - unregister driver\n"
                          "   /RUN           - start driver\n"
                          "   /STOP          - stop driver\n"
                          " Quotes are allowed and options must be interrupted by spaces.\n";

// The unprivileged uid that the tool is run under to show what a user other than root may and may
// not do.
constexpr uid_t Nobody = 65534;

// Each test gets a root folder of its own, and the tool is pointed at it through QUILLON_ROOT, so
// registrations do not carry over from one test to the next. Keelson runs the program and returns
// what it printed, ExpectRun adds the exact comparison, and Registered looks at the stored result
// without going through the tool.
class KeelsonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running.
        if (!ServiceTest::IsRoot())
            GTEST_SKIP() << "registering and starting services needs root";
    }

    ServiceTest::ProcessResult Keelson(const std::vector<std::string>& arguments, const fs::path& folder = {},
                                       std::optional<uid_t> user = {})
    {
        std::vector<std::string> command = {KEELSON_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ServiceTest::ProcessOptions options;
        // Relative driver paths are resolved by the tool against this folder, so tests of path
        // handling pass their own; the others run in the root.
        options.workingFolder = folder.empty() ? root.Path() : folder;
        options.environment = {{"QUILLON_ROOT", root.Path().string()}};
        options.user = user;
        return ServiceTest::RunProcess(command, options);
    }

    // Expects the exact output, an exit code, and nothing on standard error.
    void ExpectRun(const std::vector<std::string>& arguments, const std::string& out, int exitCode,
                   const fs::path& folder = {})
    {
        const ServiceTest::ProcessResult result = Keelson(arguments, folder);
        // Labels a failed check with the command line, as in "[/REG][Svc]", since many calls in
        // one test look alike. Brackets make an empty argument visible.
        std::string shown;
        for (const std::string& argument : arguments)
            shown += "[" + argument + "]";
        EXPECT_EQ(result.out, out) << shown;
        EXPECT_EQ(result.exitCode, exitCode) << shown;
        EXPECT_EQ(result.err, "") << shown;
    }

    std::optional<ServiceConfig> Registered(const std::string& name)
    {
        // The service library is used inside this process here, so the root has to be switched for
        // as long as manager and service are in use.
        ServiceTest::ScopedRoot scoped(root.Path());
        ServiceManager manager(SERVICES_ACTIVE_DATABASE, GENERIC_READ);
        Service service = manager.OpenService(name, SERVICE_QUERY_CONFIG);
        ServiceConfig config;
        // A name that is not registered and a configuration that cannot be read both give nothing,
        // so an absent result alone does not tell which it was.
        if (!service || !service.QueryConfig(config))
            return std::nullopt;
        return config;
    }

    // Reads the pid file kept for the test service under the root. OtherUsersCannotChangeServices
    // expects 0 for a service that was never started, so tests that need a real process check for
    // a pid above 0 first.
    pid_t TestServicePid(const std::string& name) const { return ReadPid(root / ("test-service/" + name + ".pid")); }

    ServiceTest::TempRoot root;
};

TEST_F(KeelsonTest, CommandLinesThatDoNotFitPrintBannerAndUsage)
{
    // The first five have fewer than the two arguments that a command needs. The next two name a
    // service but leave out the path that /REG requires. The last four have enough arguments but
    // no known command: a missing slash, a longer word or an empty string must not pass for one.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"/REG"},
        {"/RUN"},
        {"/STOP"},
        {"/UNREG"},
        {"/REG", "Svc"},
        {"/reg", "Svc"},
        {"/START", "Svc"},
        {"REG", "Svc", "/bin/true"},
        {"/REGISTER", "Svc", "/bin/true"},
        {"", "Svc"},
    };
    for (const auto& arguments : cases)
        ExpectRun(arguments, Usage, 1);
    // Two of the cases carry a path as well, so this also shows that a near miss of /REG stored
    // nothing under the name.
    EXPECT_FALSE(fs::exists(root / "var/lib/quillon/services/Svc"));
}

TEST_F(KeelsonTest, RegistrationIgnoresTheCaseOfTheCommandAndStoresTheFullPath)
{
    // Only the folder is made, not the quillon40 file in it: registering succeeds for an image
    // that does not exist.
    fs::create_directories(root / "work/bin");
    ExpectRun({"/REG", "Upper", "bin/quillon40"}, "Registering driver... OK\n", 0, root / "work");
    // From work, this path becomes work/bin/../bin/quillon40 and is reduced by name to
    // work/bin/quillon40, the same result as for the other two spellings.
    ExpectRun({"/reg", "Lower", "./bin/../bin/quillon40"}, "Registering driver... OK\n", 0, root / "work");
    ExpectRun({"/ReG", "Mixed", root.Path().string() + "/work/bin/quillon40"}, "Registering driver... OK\n", 0);

    for (const char* name : {"Upper", "Lower", "Mixed"}) {
        const std::optional<ServiceConfig> config = Registered(name);
        ASSERT_TRUE(config) << name;
        // The case of the command is ignored, but the name is stored as it was typed and doubles
        // as the display name.
        EXPECT_EQ(config->name, name);
        EXPECT_EQ(config->displayName, name);
        EXPECT_EQ(config->serviceType, SERVICE_KERNEL_DRIVER);
        EXPECT_EQ(config->startType, SERVICE_DEMAND_START);
        EXPECT_EQ(config->errorControl, SERVICE_ERROR_NORMAL);
        EXPECT_EQ(config->imagePath, root / "work/bin/quillon40") << name;
    }
}

// Checks the limit from both sides, with the length coming mostly from the working folder: the
// argument is just "x", so the tool has to measure the full path and not what it was given.
TEST_F(KeelsonTest, FullPathOfAtMost260Characters)
{
    // The full path of "x" from a folder of n - 2 characters has n characters.
    auto folderFor = [&](std::size_t total) {
        // Adds components of at most 100 characters, as a single file name may not exceed 255
        // bytes on common Linux file systems. With a root of 20 characters and a total of 260,
        // wanted is 258: the folder grows to 121, then 222, then 258, and "/x" brings the path to
        // 260.
        fs::path folder = root.Path();
        const std::size_t wanted = total - 2;
        while (folder.native().size() < wanted) {
            // The 1 is the separator that /= inserts before the new component.
            const std::size_t room = wanted - folder.native().size() - 1;
            folder /= std::string(std::min<std::size_t>(room, 100), 'd');
        }
        fs::create_directories(folder);
        return folder;
    };
    ExpectRun({"/REG", "Fits", "x"}, "Registering driver... OK\n", 0, folderFor(260));
    ExpectRun({"/REG", "TooLong", "x"}, "Registering driver... Failed\n", 1, folderFor(261));
    // Guards the dereference in the next line, which would be undefined on an empty optional.
    ASSERT_TRUE(Registered("Fits"));
    EXPECT_EQ(Registered("Fits")->imagePath.native().size(), 260u);
    EXPECT_FALSE(Registered("TooLong"));
    // Characters, not bytes: 130 two-byte characters are 130 characters.
    std::string accented;
    // Each round adds one character of two UTF-8 bytes. With the leading slash the path has 261
    // bytes but 131 characters, so a limit counted in bytes would refuse it.
    for (int i = 0; i < 130; ++i)
        accented += "\xC3\xA9";
    ExpectRun({"/REG", "Accented", "/" + accented}, "Registering driver... OK\n", 0);
}

TEST_F(KeelsonTest, QuotedPathWithSpacesArrivesAsOneArgument)
{
    // Both the folder and the file name contain a space, so a path split anywhere on the way would
    // not name the copied program.
    const fs::path folder = root / "Program Files/Quillon";
    fs::create_directories(folder);
    fs::copy_file(QUILLON_TEST_SERVICE, folder / "test service");
    // As a shell passes it: the quotes keep the path together.
    const std::string commandLine =
        std::string(KEELSON_PROGRAM) + " /REG Spaced \"" + (folder / "test service").string() + "\"";
    // Goes through a real shell, since quotes are removed by the shell and not by the tool. The
    // command line is therefore one string here, unlike in ExpectRun, where the arguments are
    // passed separately.
    const ServiceTest::ProcessResult result = ServiceTest::RunProcess(
        {"/bin/sh", "-c", commandLine}, {root.Path(), {{"QUILLON_ROOT", root.Path().string()}}, {}});
    EXPECT_EQ(result.out, "Registering driver... OK\n");
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_TRUE(Registered("Spaced"));
    EXPECT_EQ(Registered("Spaced")->imagePath, folder / "test service");
    // Starting the service shows that the stored path is usable with its spaces, not just equal as
    // text.
    ExpectRun({"/RUN", "Spaced"}, "Starting driver... OK\n", 0);
    ExpectRun({"/STOP", "Spaced"}, "Stopping driver... OK\n", 0);
}

// Follows one service through its whole life, including the repeated commands that have to fail
// with an exit code of their own. The steps build on each other, so their order matters.
TEST_F(KeelsonTest, RegisterRunStopUnregister)
{
    ExpectRun({"/REG", "Svc", QUILLON_TEST_SERVICE}, "Registering driver... OK\n", 0);
    ExpectRun({"/REG", "Svc", QUILLON_TEST_SERVICE}, "Registering driver... Failed\n", 5); // taken
    // "SVC" collides with "Svc" although the image differs: names are compared without regard to
    // case, and the existing registration wins.
    ExpectRun({"/REG", "SVC", "/bin/true"}, "Registering driver... Failed\n", 5);

    ExpectRun({"/RUN", "Svc"}, "Starting driver... OK\n", 0);
    // Read before the stop, because the pid is needed afterwards to see that this very process has
    // ended.
    const pid_t first = TestServicePid("Svc");
    EXPECT_FALSE(ProcessGone(first));
    ExpectRun({"/run", "svc"}, "Starting driver... Failed\n", 5); // already running
    ExpectRun({"/STOP", "Svc"}, "Stopping driver... OK\n", 0);
    // Checked without waiting, so /STOP may not return before the process has ended.
    EXPECT_TRUE(ProcessGone(first));
    ExpectRun({"/Stop", "Svc"}, "Stopping driver... Failed\n", 3); // not running

    // Arguments after the name are ignored for /RUN, and for /UNREG below.
    ExpectRun({"/RUN", "Svc", "extra", "arguments"}, "Starting driver... OK\n", 0);
    const pid_t second = TestServicePid("Svc");
    // Shows that the pid file was written anew by the second start; a stale one would make the
    // check after it meaningless.
    EXPECT_NE(second, first);
    EXPECT_FALSE(ProcessGone(second));
    // Unregistering stops the running service first.
    ExpectRun({"/UNREG", "Svc", "ignored"}, "Unregistering driver... OK\n", 0);
    EXPECT_TRUE(ProcessGone(second));
    EXPECT_FALSE(Registered("Svc"));
    EXPECT_FALSE(fs::exists(root / "var/lib/quillon/services/Svc"));
    // The name is free again, so the answer is 4, not registered, rather than a plain failure.
    ExpectRun({"/UNREG", "Svc"}, "Unregistering driver... Failed\n", 4);
}

TEST_F(KeelsonTest, UnknownNamesFail)
{
    ExpectRun({"/RUN", "Nothing"}, "Starting driver... Failed\n", 4);
    ExpectRun({"/STOP", "Nothing"}, "Stopping driver... Failed\n", 4);
    ExpectRun({"/UNREG", "Nothing"}, "Unregistering driver... Failed\n", 4);
    ExpectRun({"/STATUS", "Nothing"}, "Nothing: not registered\n", 4);
    // Exit code 1 and not 4: a text that cannot be a service name is refused as such, and is not
    // reported as a service that happens to be missing.
    ExpectRun({"/RUN", "../services/x"}, "Starting driver... Failed\n", 1); // not a name
}

TEST_F(KeelsonTest, HelpPrintsTheUsageTheStateQueryAndTheExitStatuses)
{
    // Help is recognised only as the first argument and then wins over whatever follows. The last
    // case holds a complete /REG command, which must not be carried out.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--help", "Svc"}, {"-h", "/REG", "Svc", "/bin/true"}}) {
        const ServiceTest::ProcessResult result = Keelson(arguments);
        EXPECT_EQ(result.exitCode, 0) << arguments[0];
        EXPECT_EQ(result.err, "");
        // Help begins with the very text that a wrong command line prints; the additions are then
        // searched for one by one, so their exact wording beyond these pieces stays free.
        EXPECT_TRUE(result.out.starts_with(Usage)) << result.out;
        for (const char* line : {"   /STATUS        - show whether the driver is registered", " Exit status:\n",
                                 "   3  the driver is not running", "   4  no driver of that name is registered",
                                 "   5  the name is already registered", "   7  permission denied"})
            EXPECT_NE(result.out.find(line), std::string::npos) << line;
    }
    EXPECT_FALSE(fs::exists(root / "var/lib/quillon/services/Svc"));
}

// Follows the state from unknown through stopped and running back to stopped, with exit codes 4,
// 3, 0 and 3. Success here means that the driver is running, not that the query worked.
TEST_F(KeelsonTest, StatusShowsRegistrationStateAndPidWithInitScriptExitStatuses)
{
    ExpectRun({"/STATUS", "Svc"}, "Svc: not registered\n", 4);
    ExpectRun({"/REG", "Svc", QUILLON_TEST_SERVICE}, "Registering driver... OK\n", 0);
    // No "PID:" line for a stopped service; the comparison is exact, so an extra line would fail
    // it.
    const std::string stopped = std::string("Name: Svc\nImage: ") + QUILLON_TEST_SERVICE + "\nState: stopped\n";
    ExpectRun({"/STATUS", "Svc"}, stopped, 3);
    ExpectRun({"/status", "svc", "ignored"}, stopped, 3); // the command ignores case, the name too

    ExpectRun({"/RUN", "Svc"}, "Starting driver... OK\n", 0);
    const pid_t pid = TestServicePid("Svc");
    // Keeps a missing pid file from going further: the kill below would otherwise be aimed at pid
    // 0, which means the caller's own process group.
    ASSERT_GT(pid, 0);
    const std::string running = std::string("Name: Svc\nImage: ") + QUILLON_TEST_SERVICE +
                                "\nState: running\nPID: " + std::to_string(pid) + "\n";
    ExpectRun({"/STATUS", "Svc"}, running, 0);
    // Anyone may ask.
    const ServiceTest::ProcessResult asNobody = Keelson({"/STATUS", "Svc"}, "/", Nobody);
    // The same text as for root, pid included: /STATUS opens the manager and the service for
    // reading only, unlike the commands that change something.
    EXPECT_EQ(asNobody.out, running);
    EXPECT_EQ(asNobody.exitCode, 0);

    // A service whose process died without a stop is seen as stopped.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // SIGKILL cannot be caught, so the service has no chance to record its end. The wait is needed
    // because the signal is only sent, not yet acted on, when kill returns.
    while (!ProcessGone(pid)) {}
    ExpectRun({"/STATUS", "Svc"}, stopped, 3);
}

TEST_F(KeelsonTest, PathsOutsideASCIIAreShownWhateverTheLocale)
{
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "f" of "fung" would become part of \xBC.
    const fs::path image = root / "Pr\xC3\xBC"
                                  "fung/test service";
    fs::create_directories(image.parent_path());
    fs::copy_file(QUILLON_TEST_SERVICE, image);
    ExpectRun({"/REG", "Svc", image.string()}, "Registering driver... OK\n", 0);
    // The tool prints through wide output, which has to convert the UTF-8 path; a failed
    // conversion would cut the text short and break the byte comparison.
    ExpectRun({"/STATUS", "Svc"}, "Name: Svc\nImage: " + image.string() + "\nState: stopped\n", 3);
}

TEST_F(KeelsonTest, ServiceFailingInItsEntryLeavesNoProcess)
{
    // Has to be in place before /RUN, since it is what makes the test service fail when it starts.
    WriteFile(root / "test-service/Failing.mode", "fail C0000022\n");
    ExpectRun({"/REG", "Failing", QUILLON_TEST_SERVICE}, "Registering driver... OK\n", 0);
    ExpectRun({"/RUN", "Failing"}, "Starting driver... Failed\n", 1);
    const pid_t pid = TestServicePid("Failing");
    // Proves that a process was really started; without it, ProcessGone could hold simply because
    // there never was one.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ProcessGone(pid));
    // The reason for the failure ends up in the service's log, as the tool itself prints no more
    // than "Failed".
    EXPECT_NE(ReadFile(root / "var/log/quillon/Failing.log").find("failed\n"), std::string::npos);
}

// Root registers a service first, so each refusal below concerns a service that exists and the
// exit code cannot come from a missing name.
TEST_F(KeelsonTest, OtherUsersCannotChangeServices)
{
    ExpectRun({"/REG", "Svc", QUILLON_TEST_SERVICE}, "Registering driver... OK\n", 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    // The four commands that change something. Each still prints its progress text, because that
    // comes out before the command is tried.
    const Case cases[] = {
        {{"/REG", "Other", QUILLON_TEST_SERVICE}, "Registering driver... Failed\n"},
        {{"/RUN", "Svc"}, "Starting driver... Failed\n"},
        {{"/STOP", "Svc"}, "Stopping driver... Failed\n"},
        {{"/UNREG", "Svc"}, "Unregistering driver... Failed\n"},
    };
    for (const Case& c : cases) {
        const ServiceTest::ProcessResult result = Keelson(c.arguments, "/", Nobody);
        EXPECT_EQ(result.out, c.out) << c.arguments[0];
        EXPECT_EQ(result.exitCode, 7) << c.arguments[0]; // permission denied
    }
    // The exit codes alone would not show that nothing happened: no process was started, the
    // registration is still there and no second one was added.
    EXPECT_EQ(TestServicePid("Svc"), 0);
    EXPECT_TRUE(Registered("Svc"));
    EXPECT_FALSE(Registered("Other"));
}

// The driver's program, when the build has it.
std::optional<std::string> DriverProgram()
{
#ifdef QUILLON40_PROGRAM
    // The macro comes from the build. Without it the tests of the real driver are compiled all the
    // same and left to SetUp to skip.
    return std::string(QUILLON40_PROGRAM);
#else
    return std::nullopt;
#endif
}

// Processes of the driver's program still running under the root (zombies do not count).
std::vector<pid_t> DriverProcesses(const std::string& program, const fs::path& root)
{
    // Selects by program and by root: the executable link picks out the driver, and the
    // environment tells this test's instance from one that runs under another root.
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = readdir(proc)) {
        // atoi gives 0 for entries of /proc that are not processes, such as "self", and these are
        // passed over.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || ProcessGone(pid))
            continue;
        std::error_code error;
        // A process that ended meanwhile, or has no executable, yields an error and an empty path,
        // which does not equal the program.
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) != fs::path(program))
            continue;
        const std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
        // Entries in environ end with a zero byte. Including it in the search keeps the root
        // /tmp/a from matching a process whose root is /tmp/ab.
        if (environment.find(std::string("QUILLON_ROOT=") + root.string() + '\0') != std::string::npos)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// True when a mount lies at or under the path.
bool MountedUnder(const fs::path& path)
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, source, target;
        // The mount point is the fifth field of a mountinfo line; the four before it are read only
        // to get there.
        fields >> id >> parent >> device >> source >> target;
        if (target.starts_with(path.string()))
            return true;
    }
    return false;
}

// Runs the same tool against the real driver instead of the test service, and skips when the
// driver cannot be used on this machine.
class KeelsonDriverTest : public KeelsonTest {
protected:
    void SetUp() override
    {
        KeelsonTest::SetUp();
        // The skip in the base class only returns from the base's SetUp, so it has to be asked for
        // here before going on.
        if (IsSkipped())
            return;
        const std::optional<std::string> program = DriverProgram();
        // A build without the driver passes an empty path. The dereference of program below
        // depends on a reason being returned for it.
        if (auto reason = QuillonTest::DriverUnavailableReason(program.value_or("")))
            GTEST_SKIP() << *reason;
        driver = *program;
    }
    // The driver under the root answers a version request: 4.0.
    void ExpectDriverAnswers()
    {
        ServiceTest::ScopedRoot scoped(root.Path());
        DeviceHandle device("\\\\.\\QXDiskControl40");
        // Assertions that stop a test only leave this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to end the test as well.
        ASSERT_TRUE(device) << std::strerror(errno);
        // Filled with a value that differs from both expected bytes, so a request that succeeds
        // without writing anything is noticed.
        unsigned char version[2] = {0xFF, 0xFF};
        std::uint32_t bytes = 0;
        ASSERT_TRUE(device.Control(0x222004, nullptr, 0, version, sizeof(version), bytes));
        EXPECT_EQ(bytes, 2u);
        EXPECT_EQ(version[0], 0); // minor
        EXPECT_EQ(version[1], 4); // major
    }

    std::string driver;
};

TEST_F(KeelsonDriverTest, RunBringsUpTheControlDeviceAndStopLeavesACleanNamespace)
{
    ExpectRun({"/REG", "Quillon40", driver}, "Registering driver... OK\n", 0);
    ExpectRun({"/RUN", "Quillon40"}, "Starting driver... OK\n", 0);

    struct stat info {};
    // The device is a socket file under the root, so its type and permissions can be checked with
    // stat, apart from whether the driver answers on it.
    ASSERT_EQ(stat((root / "run/quillon/Device/QXDiskControl40").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0666u); // anyone may connect; the daemon decides whom it serves
    ASSERT_NO_FATAL_FAILURE(ExpectDriverAnswers());
    ExpectRun({"/RUN", "Quillon40"}, "Starting driver... Failed\n", 5);

    ExpectRun({"/STOP", "Quillon40"}, "Stopping driver... OK\n", 0);
    // Looked for by program rather than by one pid, so a helper process left behind by the driver
    // would be found too.
    EXPECT_TRUE(DriverProcesses(driver, root.Path()).empty());
    EXPECT_FALSE(fs::exists(root / "run/quillon/Device/QXDiskControl40"));
    EXPECT_FALSE(fs::is_symlink(root / "run/quillon/DosDevices/QXDiskControl40"));
    EXPECT_FALSE(MountedUnder(root / "run/quillon"));
    std::error_code error;
    // With the error argument a missing folder gives an empty range instead of an exception, so
    // both an empty folder and none at all count as clean.
    for (const auto& entry : fs::directory_iterator(root / "run/quillon/DosDevices", error))
        ADD_FAILURE() << "left in DosDevices: " << entry.path();

    ExpectRun({"/UNREG", "Quillon40"}, "Unregistering driver... OK\n", 0);
    EXPECT_FALSE(Registered("Quillon40"));
}

// Fields 5 to 7 of /proc/PID/stat: process group, session, controlling terminal.
struct ProcessTies {
    // -1 marks a value that was not read. It differs from the 0 that the kernel reports for no
    // terminal, so a failed read cannot pass as a detached process.
    long group = -1;
    long session = -1;
    long terminal = -1;
};

ProcessTies TiesOf(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    ProcessTies ties;
    // The program name stands in parentheses and may itself contain spaces or ")", so counting
    // starts after the last one.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return ties;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    // For "412 (a b) S 1 400 390 0" the rest is "S 1 400 390 0": group first takes the parent 1,
    // then is overwritten with 400; session becomes 390 and terminal 0.
    fields >> state >> ties.group >> ties.group >> ties.session >> ties.terminal; // field 4 (parent) skipped
    return ties;
}

TEST_F(KeelsonDriverTest, DriverStartedFromAProcessGroupOutlivesItsKilling)
{
    ExpectRun({"/REG", "Quillon40", driver}, "Registering driver... OK\n", 0);
    // A shell in a process group of its own starts the driver, then stays as a session would.
    const fs::path started = root / "started";
    // The exit code is written to a second file and then renamed, so "started" appears with its
    // content complete and the waiting loop cannot read it half written. exec lets sleep take over
    // the shell's pid, which keeps the process group's leader alive until the test kills it.
    const std::string script = std::string("'") + KEELSON_PROGRAM + "' /RUN Quillon40 > '" + started.string() +
                               ".out' 2>&1; echo $? > '" + started.string() + ".new'; mv '" + started.string() +
                               ".new' '" + started.string() + "'; exec sleep 100000";
    // The child makes itself the leader of a new group, whose id is then its pid; this is what
    // lets the test signal the whole group through -shell without hitting itself.
    const pid_t shell = fork();
    if (shell == 0) {
        ::setpgid(0, 0);
        ::setenv("QUILLON_ROOT", root.Path().c_str(), 1);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(shell, 0);
    // Also ends when the shell dies early, so a broken script leads to the failed assertion below
    // and not to an endless wait.
    while (!fs::exists(started) && !ProcessGone(shell))
        ::usleep(10000);
    ASSERT_EQ(ReadFile(started), "0\n") << ReadFile(started.string() + ".out");
    const pid_t daemon = ReadPid(root / "var/log/quillon/Quillon40.pid");
    ASSERT_GT(daemon, 0);

    // Detached: neither in the shell's group nor in its session, no controlling terminal, and not
    // a session leader (it can never take one).
    const ProcessTies ties = TiesOf(daemon);
    // The shell is still alive at this point, which the comparison of sessions needs: its entry in
    // /proc has to be readable.
    EXPECT_NE(ties.group, long(shell));
    EXPECT_NE(ties.session, TiesOf(shell).session);
    EXPECT_NE(ties.session, long(daemon));
    EXPECT_EQ(ties.terminal, 0);

    // The group is hung up on and killed: the driver goes on serving.
    ASSERT_EQ(::kill(-shell, SIGHUP), 0);
    ::kill(-shell, SIGKILL);
    // Nothing here calls waitpid for the shell, so the loop counts on ProcessGone being true for a
    // child that has ended but was not reaped by this test.
    while (!ProcessGone(shell)) {}
    EXPECT_FALSE(ProcessGone(daemon));
    ASSERT_NO_FATAL_FAILURE(ExpectDriverAnswers());
    // The pid is the one read before the kill, so the driver survived and was not replaced by a
    // new process.
    ExpectRun({"/STATUS", "Quillon40"},
              "Name: Quillon40\nImage: " + driver + "\nState: running\nPID: " + std::to_string(daemon) + "\n", 0);
    ExpectRun({"/STOP", "Quillon40"}, "Stopping driver... OK\n", 0);
    EXPECT_TRUE(ProcessGone(daemon));
}

TEST_F(KeelsonDriverTest, ServiceLogIsStampedAndRotatedBySize)
{
    ExpectRun({"/REG", "Quillon40", driver}, "Registering driver... OK\n", 0);
    // Started with a log limit of 200 bytes: the start's few lines already rotate the log.
    ServiceTest::ProcessOptions options;
    // Spelled out instead of using Keelson(), because the log limit has to reach the driver
    // through the environment of the tool that starts it.
    options.workingFolder = root.Path();
    options.environment = {{"QUILLON_ROOT", root.Path().string()}, {"QUILLON_LOG_MAX_BYTES", "200"}};
    const ServiceTest::ProcessResult run = ServiceTest::RunProcess({KEELSON_PROGRAM, "/RUN", "Quillon40"}, options);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    ExpectRun({"/STOP", "Quillon40"}, "Stopping driver... OK\n", 0);

    const fs::path folder = root / "var/log/quillon";
    // The numbered file exists only after a rotation, so this shows that the limit took effect at
    // all.
    ASSERT_TRUE(fs::exists(folder / "Quillon40.log.1"));
    std::string everything;
    // From oldest to newest, so the joined text is in the order it was written. Files that were
    // not needed are skipped.
    for (const char* name : {"Quillon40.log.3", "Quillon40.log.2", "Quillon40.log.1", "Quillon40.log"}) {
        if (!fs::exists(folder / name))
            continue;
        EXPECT_LE(fs::file_size(folder / name), 200u) << name;
        everything += ReadFile(folder / name);
    }
    // The last lines of the run, each stamped, up to the unload.
    const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (error|warning|info|debug): .+)");
    // Reading line by line across the joined files also shows that rotation does not cut a line in
    // two: a remainder without its stamp would not match.
    std::istringstream lines(everything);
    std::string last;
    // last is set after the check and before the next read, so it ends up holding the final line
    // and not the empty result of the failed read.
    for (std::string line; std::getline(lines, line); last = line)
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    // The unload has to be the final line, while "stopping" below may stand anywhere. find is used
    // because each line begins with a stamp that varies.
    EXPECT_NE(last.find("info: Quillon: unloaded"), std::string::npos) << everything;
    EXPECT_NE(everything.find("info: Quillon: stopping"), std::string::npos) << everything;
}

// The driver as systemd starts it: "--service NAME" without our status pipe, readiness on
// NOTIFY_SOCKET, standard error the journal's stream (JOURNAL_STREAM names it).
TEST_F(KeelsonDriverTest, DriverStartedByAnotherManagerIsSeenStoppedAndLogsToTheJournal)
{
    ExpectRun({"/REG", "Quillon40", driver}, "Registering driver... OK\n", 0);
    const fs::path notifyPath = root / "notify";
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(notify, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, notifyPath.c_str(), sizeof address.sun_path - 1);
    // Bound before the fork, so the address exists by the time the driver wants to report
    // readiness.
    ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const fs::path journal = root / "journal";
    // Closed on exec under its own number; the copy that dup2 makes as descriptor 2 does not
    // inherit the flag and stays open in the driver.
    const int journalFd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(journalFd, 0);
    struct stat stream {};
    // JOURNAL_STREAM holds device and inode number as "dev:inode". The driver can compare them
    // with its standard error, so they must belong to this very file.
    ASSERT_EQ(::fstat(journalFd, &stream), 0);
    const pid_t daemon = fork();
    if (daemon == 0) {
        ::setsid();
        ::dup2(journalFd, 2);
        ::setenv("QUILLON_ROOT", root.Path().c_str(), 1);
        ::setenv("NOTIFY_SOCKET", notifyPath.c_str(), 1);
        ::setenv("JOURNAL_STREAM", (std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino)).c_str(), 1);
        ::unsetenv("QUILLON_SERVICE_STATUS_FD");
        ::execl(driver.c_str(), driver.c_str(), "--service", "Quillon40", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(journalFd);
    ASSERT_GT(daemon, 0);
    // READY=1 once it serves; an exit instead ends the wait too.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, daemon, 0));
    ASSERT_GE(exited, 0);
    // A pidfd becomes readable when its process ends. Watching it next to the socket means that
    // the wait, which has no time limit, also ends if the driver exits without reporting.
    pollfd watched[2] = {{notify, POLLIN, 0}, {exited, POLLIN, 0}};
    // poll is repeated only when a signal interrupted it.
    while (::poll(watched, 2, -1) < 0 && errno == EINTR) {}
    ::close(exited);
    char message[256] = {};
    // Receives only if the message is really there, as recv would otherwise block after an early
    // exit. One byte is left unused, so the zeroed buffer stays terminated for the comparison.
    const ssize_t got = (watched[0].revents & POLLIN) ? ::recv(notify, message, sizeof message - 1, 0) : -1;
    ::close(notify);
    // On failure the journal's content is shown, which is where the driver's own messages went.
    ASSERT_GT(got, 0) << ReadFile(journal);
    EXPECT_STREQ(message, "READY=1");

    // Its own pid file: keelson sees it running, and stops it.
    ExpectRun({"/STATUS", "Quillon40"},
              "Name: Quillon40\nImage: " + driver + "\nState: running\nPID: " + std::to_string(daemon) + "\n", 0);
    // The tool did not start this process, yet it must neither start a second one nor fail to stop
    // the first.
    ExpectRun({"/RUN", "Quillon40"}, "Starting driver... Failed\n", 5);
    ExpectRun({"/STOP", "Quillon40"}, "Stopping driver... OK\n", 0);
    EXPECT_TRUE(ProcessGone(daemon));
    EXPECT_FALSE(fs::exists(root / "var/log/quillon/Quillon40.pid"));

    // Journal lines: a priority, no time stamp; no log file of its own.
    const std::string lines = ReadFile(journal);
    // "<6>" is the prefix for the syslog level info, which the journal reads from the start of a
    // line.
    EXPECT_NE(lines.find("<6>Quillon: Initializing...\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("<6>Quillon: unloaded\n"), std::string::npos) << lines;
    std::istringstream each(lines);
    // The levels 3, 4, 6 and 7 are error, warning, info and debug. The [^<] after the prefix
    // rejects a line that was given two of them.
    for (std::string line; std::getline(each, line);)
        EXPECT_TRUE(std::regex_match(line, std::regex("<[3467]>[^<].*"))) << line;
    EXPECT_FALSE(fs::exists(root / "var/log/quillon/Quillon40.log"));
}

TEST_F(KeelsonDriverTest, DriverFailingInItsEntryLeavesNoProcess)
{
    // A root whose namespace cannot be made: "run" is a file.
    WriteFile(root / "run", "not a folder");
    // Registering still works, since it needs no "run" folder; the failure comes only when the
    // driver starts.
    ExpectRun({"/REG", "Quillon40", driver}, "Registering driver... OK\n", 0);
    ExpectRun({"/RUN", "Quillon40"}, "Starting driver... Failed\n", 1);
    EXPECT_TRUE(DriverProcesses(driver, root.Path()).empty());
    // A pid file left behind would name a process that no longer exists.
    EXPECT_FALSE(fs::exists(root / "var/log/quillon/Quillon40.pid"));
}

} // namespace
