// keelson run as a process against a private QUILLON_ROOT; its output is compared byte for byte.
#include "platform/system/DeviceHandle.h"
#include "platform/system/ServiceManager.h"

#include "testing/DriverAvailability.h"
#include "testing/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform;
using ServiceTest::ProcessGone;
using ServiceTest::ReadFile;
using ServiceTest::ReadPid;
using ServiceTest::WriteFile;
namespace fs = std::filesystem;

namespace {

const std::string Usage = "[Keelson 1.1]\n--------------------\n"
                          "Command line:\n Keelson <command> <driver name> [driver path]\n  Commands:\n"
                          "   /REG           - register driver, driver path must be specified\n"
                          "   /UNREG         - unregister driver\n"
                          "   /RUN           - start driver\n"
                          "   /STOP          - stop driver\n"
                          " Quotes are allowed and options must be interrupted by spaces.\n";

constexpr uid_t Nobody = 65534;

class KeelsonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ServiceTest::IsRoot())
            GTEST_SKIP() << "registering and starting services needs root";
    }

    ServiceTest::ProcessResult Keelson(const std::vector<std::string>& arguments, const fs::path& folder = {},
                                       std::optional<uid_t> user = {})
    {
        std::vector<std::string> command = {KEELSON_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ServiceTest::ProcessOptions options;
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
        std::string shown;
        for (const std::string& argument : arguments)
            shown += "[" + argument + "]";
        EXPECT_EQ(result.out, out) << shown;
        EXPECT_EQ(result.exitCode, exitCode) << shown;
        EXPECT_EQ(result.err, "") << shown;
    }

    std::optional<ServiceConfig> Registered(const std::string& name)
    {
        ServiceTest::ScopedRoot scoped(root.Path());
        ServiceManager manager(SERVICES_ACTIVE_DATABASE, GENERIC_READ);
        Service service = manager.OpenService(name, SERVICE_QUERY_CONFIG);
        ServiceConfig config;
        if (!service || !service.QueryConfig(config))
            return std::nullopt;
        return config;
    }

    pid_t TestServicePid(const std::string& name) const { return ReadPid(root / ("test-service/" + name + ".pid")); }

    ServiceTest::TempRoot root;
};

TEST_F(KeelsonTest, CommandLinesThatDoNotFitPrintBannerAndUsage)
{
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
    EXPECT_FALSE(fs::exists(root / "var/lib/quillon/services/Svc"));
}

TEST_F(KeelsonTest, RegistrationIgnoresTheCaseOfTheCommandAndStoresTheFullPath)
{
    fs::create_directories(root / "work/bin");
    ExpectRun({"/REG", "Upper", "bin/quillon40"}, "Registering driver... OK\n", 0, root / "work");
    ExpectRun({"/reg", "Lower", "./bin/../bin/quillon40"}, "Registering driver... OK\n", 0, root / "work");
    ExpectRun({"/ReG", "Mixed", root.Path().string() + "/work/bin/quillon40"}, "Registering driver... OK\n", 0);

    for (const char* name : {"Upper", "Lower", "Mixed"}) {
        const std::optional<ServiceConfig> config = Registered(name);
        ASSERT_TRUE(config) << name;
        EXPECT_EQ(config->name, name);
        EXPECT_EQ(config->displayName, name);
        EXPECT_EQ(config->serviceType, SERVICE_KERNEL_DRIVER);
        EXPECT_EQ(config->startType, SERVICE_DEMAND_START);
        EXPECT_EQ(config->errorControl, SERVICE_ERROR_NORMAL);
        EXPECT_EQ(config->imagePath, root / "work/bin/quillon40") << name;
    }
}

TEST_F(KeelsonTest, FullPathOfAtMost260Characters)
{
    // The full path of "x" from a folder of n - 2 characters has n characters.
    auto folderFor = [&](std::size_t total) {
        fs::path folder = root.Path();
        const std::size_t wanted = total - 2;
        while (folder.native().size() < wanted) {
            const std::size_t room = wanted - folder.native().size() - 1;
            folder /= std::string(std::min<std::size_t>(room, 100), 'd');
        }
        fs::create_directories(folder);
        return folder;
    };
    ExpectRun({"/REG", "Fits", "x"}, "Registering driver... OK\n", 0, folderFor(260));
    ExpectRun({"/REG", "TooLong", "x"}, "Registering driver... Failed\n", 1, folderFor(261));
    ASSERT_TRUE(Registered("Fits"));
    EXPECT_EQ(Registered("Fits")->imagePath.native().size(), 260u);
    EXPECT_FALSE(Registered("TooLong"));
    // Characters, not bytes: 130 two-byte characters are 130 characters.
    std::string accented;
    for (int i = 0; i < 130; ++i)
        accented += "\xC3\xA9";
    ExpectRun({"/REG", "Accented", "/" + accented}, "Registering driver... OK\n", 0);
}

TEST_F(KeelsonTest, QuotedPathWithSpacesArrivesAsOneArgument)
{
    const fs::path folder = root / "Program Files/Quillon";
    fs::create_directories(folder);
    fs::copy_file(QUILLON_TEST_SERVICE, folder / "test service");
    // As a shell passes it: the quotes keep the path together.
    const std::string commandLine =
        std::string(KEELSON_PROGRAM) + " /REG Spaced \"" + (folder / "test service").string() + "\"";
    const ServiceTest::ProcessResult result = ServiceTest::RunProcess(
        {"/bin/sh", "-c", commandLine}, {root.Path(), {{"QUILLON_ROOT", root.Path().string()}}, {}});
    EXPECT_EQ(result.out, "Registering driver... OK\n");
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_TRUE(Registered("Spaced"));
    EXPECT_EQ(Registered("Spaced")->imagePath, folder / "test service");
    ExpectRun({"/RUN", "Spaced"}, "Starting driver... OK\n", 0);
    ExpectRun({"/STOP", "Spaced"}, "Stopping driver... OK\n", 0);
}

TEST_F(KeelsonTest, RegisterRunStopUnregister)
{
    ExpectRun({"/REG", "Svc", QUILLON_TEST_SERVICE}, "Registering driver... OK\n", 0);
    ExpectRun({"/REG", "Svc", QUILLON_TEST_SERVICE}, "Registering driver... Failed\n", 5); // taken
    ExpectRun({"/REG", "SVC", "/bin/true"}, "Registering driver... Failed\n", 5);

    ExpectRun({"/RUN", "Svc"}, "Starting driver... OK\n", 0);
    const pid_t first = TestServicePid("Svc");
    EXPECT_FALSE(ProcessGone(first));
    ExpectRun({"/run", "svc"}, "Starting driver... Failed\n", 5); // already running
    ExpectRun({"/STOP", "Svc"}, "Stopping driver... OK\n", 0);
    EXPECT_TRUE(ProcessGone(first));
    ExpectRun({"/Stop", "Svc"}, "Stopping driver... Failed\n", 3); // not running

    ExpectRun({"/RUN", "Svc", "extra", "arguments"}, "Starting driver... OK\n", 0);
    const pid_t second = TestServicePid("Svc");
    EXPECT_NE(second, first);
    EXPECT_FALSE(ProcessGone(second));
    // Unregistering stops the running service first.
    ExpectRun({"/UNREG", "Svc", "ignored"}, "Unregistering driver... OK\n", 0);
    EXPECT_TRUE(ProcessGone(second));
    EXPECT_FALSE(Registered("Svc"));
    EXPECT_FALSE(fs::exists(root / "var/lib/quillon/services/Svc"));
    ExpectRun({"/UNREG", "Svc"}, "Unregistering driver... Failed\n", 4);
}

TEST_F(KeelsonTest, UnknownNamesFail)
{
    ExpectRun({"/RUN", "Nothing"}, "Starting driver... Failed\n", 4);
    ExpectRun({"/STOP", "Nothing"}, "Stopping driver... Failed\n", 4);
    ExpectRun({"/UNREG", "Nothing"}, "Unregistering driver... Failed\n", 4);
    ExpectRun({"/STATUS", "Nothing"}, "Nothing: not registered\n", 4);
    ExpectRun({"/RUN", "../services/x"}, "Starting driver... Failed\n", 1); // not a name
}

TEST_F(KeelsonTest, HelpPrintsTheUsageTheStateQueryAndTheExitStatuses)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--help", "Svc"}, {"-h", "/REG", "Svc", "/bin/true"}}) {
        const ServiceTest::ProcessResult result = Keelson(arguments);
        EXPECT_EQ(result.exitCode, 0) << arguments[0];
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.starts_with(Usage)) << result.out;
        for (const char* line : {"   /STATUS        - show whether the driver is registered", " Exit status:\n",
                                 "   3  the driver is not running", "   4  no driver of that name is registered",
                                 "   5  the name is already registered", "   7  permission denied"})
            EXPECT_NE(result.out.find(line), std::string::npos) << line;
    }
    EXPECT_FALSE(fs::exists(root / "var/lib/quillon/services/Svc"));
}

TEST_F(KeelsonTest, StatusShowsRegistrationStateAndPidWithInitScriptExitStatuses)
{
    ExpectRun({"/STATUS", "Svc"}, "Svc: not registered\n", 4);
    ExpectRun({"/REG", "Svc", QUILLON_TEST_SERVICE}, "Registering driver... OK\n", 0);
    const std::string stopped = std::string("Name: Svc\nImage: ") + QUILLON_TEST_SERVICE + "\nState: stopped\n";
    ExpectRun({"/STATUS", "Svc"}, stopped, 3);
    ExpectRun({"/status", "svc", "ignored"}, stopped, 3); // the command ignores case, the name too

    ExpectRun({"/RUN", "Svc"}, "Starting driver... OK\n", 0);
    const pid_t pid = TestServicePid("Svc");
    ASSERT_GT(pid, 0);
    const std::string running = std::string("Name: Svc\nImage: ") + QUILLON_TEST_SERVICE +
                                "\nState: running\nPID: " + std::to_string(pid) + "\n";
    ExpectRun({"/STATUS", "Svc"}, running, 0);
    // Anyone may ask.
    const ServiceTest::ProcessResult asNobody = Keelson({"/STATUS", "Svc"}, "/", Nobody);
    EXPECT_EQ(asNobody.out, running);
    EXPECT_EQ(asNobody.exitCode, 0);

    // A service whose process died without a stop is seen as stopped.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    while (!ProcessGone(pid)) {}
    ExpectRun({"/STATUS", "Svc"}, stopped, 3);
}

TEST_F(KeelsonTest, PathsOutsideASCIIAreShownWhateverTheLocale)
{
    const fs::path image = root / "Pr\xC3\xBC"
                                  "fung/test service";
    fs::create_directories(image.parent_path());
    fs::copy_file(QUILLON_TEST_SERVICE, image);
    ExpectRun({"/REG", "Svc", image.string()}, "Registering driver... OK\n", 0);
    ExpectRun({"/STATUS", "Svc"}, "Name: Svc\nImage: " + image.string() + "\nState: stopped\n", 3);
}

TEST_F(KeelsonTest, ServiceFailingInItsEntryLeavesNoProcess)
{
    WriteFile(root / "test-service/Failing.mode", "fail C0000022\n");
    ExpectRun({"/REG", "Failing", QUILLON_TEST_SERVICE}, "Registering driver... OK\n", 0);
    ExpectRun({"/RUN", "Failing"}, "Starting driver... Failed\n", 1);
    const pid_t pid = TestServicePid("Failing");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_NE(ReadFile(root / "var/log/quillon/Failing.log").find("failed\n"), std::string::npos);
}

TEST_F(KeelsonTest, OtherUsersCannotChangeServices)
{
    ExpectRun({"/REG", "Svc", QUILLON_TEST_SERVICE}, "Registering driver... OK\n", 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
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
    EXPECT_EQ(TestServicePid("Svc"), 0);
    EXPECT_TRUE(Registered("Svc"));
    EXPECT_FALSE(Registered("Other"));
}

// The driver's program, when the build has it.
std::optional<std::string> DriverProgram()
{
#ifdef QUILLON40_PROGRAM
    return std::string(QUILLON40_PROGRAM);
#else
    return std::nullopt;
#endif
}

// Processes of the driver's program still running under the root (zombies do not count).
std::vector<pid_t> DriverProcesses(const std::string& program, const fs::path& root)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || ProcessGone(pid))
            continue;
        std::error_code error;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) != fs::path(program))
            continue;
        const std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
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
        fields >> id >> parent >> device >> source >> target;
        if (target.starts_with(path.string()))
            return true;
    }
    return false;
}

class KeelsonDriverTest : public KeelsonTest {
protected:
    void SetUp() override
    {
        KeelsonTest::SetUp();
        if (IsSkipped())
            return;
        const std::optional<std::string> program = DriverProgram();
        if (auto reason = QuillonTest::DriverUnavailableReason(program.value_or("")))
            GTEST_SKIP() << *reason;
        driver = *program;
    }
    std::string driver;
};

TEST_F(KeelsonDriverTest, RunBringsUpTheControlDeviceAndStopLeavesACleanNamespace)
{
    ExpectRun({"/REG", "Quillon40", driver}, "Registering driver... OK\n", 0);
    ExpectRun({"/RUN", "Quillon40"}, "Starting driver... OK\n", 0);

    struct stat info {};
    ASSERT_EQ(stat((root / "run/quillon/Device/QXDiskControl40").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0666u); // anyone may connect; the daemon decides whom it serves
    {
        ServiceTest::ScopedRoot scoped(root.Path());
        DeviceHandle device("\\\\.\\QXDiskControl40");
        ASSERT_TRUE(device) << std::strerror(errno);
        unsigned char version[2] = {0xFF, 0xFF};
        std::uint32_t bytes = 0;
        ASSERT_TRUE(device.Control(0x222004, nullptr, 0, version, sizeof(version), bytes));
        EXPECT_EQ(bytes, 2u);
        EXPECT_EQ(version[0], 0); // minor
        EXPECT_EQ(version[1], 4); // major
    }
    ExpectRun({"/RUN", "Quillon40"}, "Starting driver... Failed\n", 5);

    ExpectRun({"/STOP", "Quillon40"}, "Stopping driver... OK\n", 0);
    EXPECT_TRUE(DriverProcesses(driver, root.Path()).empty());
    EXPECT_FALSE(fs::exists(root / "run/quillon/Device/QXDiskControl40"));
    EXPECT_FALSE(fs::is_symlink(root / "run/quillon/DosDevices/QXDiskControl40"));
    EXPECT_FALSE(MountedUnder(root / "run/quillon"));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root / "run/quillon/DosDevices", error))
        ADD_FAILURE() << "left in DosDevices: " << entry.path();

    ExpectRun({"/UNREG", "Quillon40"}, "Unregistering driver... OK\n", 0);
    EXPECT_FALSE(Registered("Quillon40"));
}

TEST_F(KeelsonDriverTest, DriverFailingInItsEntryLeavesNoProcess)
{
    // A root whose namespace cannot be made: "run" is a file.
    WriteFile(root / "run", "not a folder");
    ExpectRun({"/REG", "Quillon40", driver}, "Registering driver... OK\n", 0);
    ExpectRun({"/RUN", "Quillon40"}, "Starting driver... Failed\n", 1);
    EXPECT_TRUE(DriverProcesses(driver, root.Path()).empty());
    EXPECT_FALSE(fs::exists(root / "var/log/quillon/Quillon40.pid"));
}

} // namespace
