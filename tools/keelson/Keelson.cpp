// Keelson, the service tool: registers, unregisters, starts and stops a kernel-mode driver as a
// service of the service control manager, and shows its state. One progress line per command; the
// outcome in the exit code: 0 with "OK", 1 with "Failed" or the usage text, and a code of its own
// for the causes a script may act on (ExitStatus below).
#include "platform/system/ServiceManager.h"
#include "platform/system/SystemRoot.h"

#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

using namespace Platform;

constexpr std::size_t MaxPathCharacters = 260;

// Exit statuses. /STATUS follows the convention of init scripts' status: 0 running, 3 not
// running, 4 unknown service.
enum ExitStatus : int {
    ExitSuccess = 0,
    ExitFailure = 1,       // any other failure, or a command line that does not fit
    ExitNotRunning = 3,    // /STOP, /STATUS: the service is not running
    ExitNotRegistered = 4, // no service of that name
    ExitAlready = 5,       // /REG: the name is taken; /RUN: the service is already running
    ExitNoPermission = 7,  // only root may change services
};

// The exit status of a failed opening of the manager or of a service: not registered, or not
// allowed; anything else is a plain failure.
int OpenFailureStatus(int error)
{
    if (error == ENOENT)
        return ExitNotRegistered;
    if (error == EACCES)
        return ExitNoPermission;
    return ExitFailure;
}

void PrintBannerAndUsage()
{
    std::wprintf(L"[Keelson 1.1]\n--------------------\n");
    std::wprintf(L"Command line:\n"
                 L" Keelson <command> <driver name> [driver path]\n"
                 L"  Commands:\n"
                 L"   /REG           - register driver, driver path must be specified\n"
                 L"   /UNREG         - unregister driver\n"
                 L"   /RUN           - start driver\n"
                 L"   /STOP          - stop driver\n"
                 L" Quotes are allowed and options must be interrupted by spaces.\n");
}

// --help: the usage, then the state query and the exit statuses.
void PrintHelp()
{
    PrintBannerAndUsage();
    std::wprintf(L"  More commands:\n"
                 L"   /STATUS        - show whether the driver is registered, its path, its state and pid\n"
                 L"   --help, -h     - show this text\n"
                 L" Exit status:\n"
                 L"   0  success; /STATUS: the driver is running\n"
                 L"   1  failure, or a command line that does not fit\n"
                 L"   3  the driver is not running (/STOP, /STATUS)\n"
                 L"   4  no driver of that name is registered\n"
                 L"   5  the name is already registered (/REG), the driver already running (/RUN)\n"
                 L"   7  permission denied: only root may register, start, stop or unregister\n");
}

bool SameCommand(const char* argument, const char* command) { return strcasecmp(argument, command) == 0; }

// Characters as the system counts them in a path: UTF-16 code units of the UTF-8 text.
std::size_t PathCharacters(std::string_view path)
{
    std::size_t count = 0;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            ++count;
        if (byte >= 0xF0)
            ++count; // outside the basic plane: a surrogate pair
    }
    return count;
}

// The path made absolute against the current folder, "." and ".." resolved by name; nothing
// when it cannot be formed within 260 characters.
std::optional<std::filesystem::path> FullPath(const char* path)
{
    if (*path == '\0')
        return std::nullopt;
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error).lexically_normal();
    if (error || PathCharacters(full.native()) > MaxPathCharacters)
        return std::nullopt;
    return full;
}

int RegisterDriver(const char* name, const char* path)
{
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return OpenFailureStatus(errno);
    const std::optional<std::filesystem::path> full = FullPath(path);
    if (!full)
        return ExitFailure;
    ServiceConfig config;
    config.name = name;
    config.displayName = name;
    config.serviceType = SERVICE_KERNEL_DRIVER;
    config.startType = SERVICE_DEMAND_START;
    config.errorControl = SERVICE_ERROR_NORMAL;
    config.imagePath = *full;
    Service service = manager.CreateService(config, GENERIC_ALL);
    if (!service)
        return errno == EEXIST ? ExitAlready : ExitFailure;
    return ExitSuccess;
}

int UnregisterDriver(const char* name)
{
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return OpenFailureStatus(errno);
    Service service = manager.OpenService(name, SERVICE_ALL_ACCESS);
    if (!service)
        return OpenFailureStatus(errno);
    service.Control(SERVICE_CONTROL_STOP); // a service that is not running is fine
    return service.Delete() ? ExitSuccess : ExitFailure;
}

int StartDriver(const char* name)
{
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, GENERIC_EXECUTE);
    if (!manager)
        return OpenFailureStatus(errno);
    Service service = manager.OpenService(name, SERVICE_START);
    if (!service)
        return OpenFailureStatus(errno);
    if (!service.Start())
        return errno == EALREADY ? ExitAlready : ExitFailure;
    return ExitSuccess;
}

int StopDriver(const char* name)
{
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, GENERIC_EXECUTE);
    if (!manager)
        return OpenFailureStatus(errno);
    Service service = manager.OpenService(name, SERVICE_STOP);
    if (!service)
        return OpenFailureStatus(errno);
    if (!service.Control(SERVICE_CONTROL_STOP))
        return errno == ESRCH ? ExitNotRunning : ExitFailure;
    return ExitSuccess;
}

// Prints the service's registration and state: "Name:", "Image:", "State:" (running or
// stopped) and, while it runs, "PID:".
int ShowStatus(const char* name)
{
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, GENERIC_READ);
    if (!manager)
        return OpenFailureStatus(errno);
    Service service = manager.OpenService(name, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    if (!service) {
        const int error = errno;
        if (error == ENOENT)
            std::wprintf(L"%s: not registered\n", name);
        return OpenFailureStatus(error);
    }
    ServiceConfig config;
    ServiceStatus status;
    if (!service.QueryConfig(config) || !service.QueryStatus(status))
        return ExitFailure;
    const bool running = status.currentState == SERVICE_RUNNING;
    std::wprintf(L"Name: %s\nImage: %s\nState: %ls\n", config.name.c_str(), config.imagePath.c_str(),
                 running ? L"running" : L"stopped");
    if (running)
        std::wprintf(L"PID: %d\n", static_cast<int>(status.processId));
    return running ? ExitSuccess : ExitNotRunning;
}

// Refuses a system root that another user could change, with the reason on standard error.
bool StateTreeIsSafe()
{
    const std::string problem = CheckStateTree(SystemRoot());
    if (!problem.empty())
        std::fprintf(stderr, "keelson: unsafe system root: %s\n", problem.c_str());
    return problem.empty();
}

// Prints the progress text, runs the command (its handles are closed when it returns), then
// prints the outcome. An unsafe system root is refused before anything is done.
template <typename Command>
int Run(const wchar_t* progress, Command command)
{
    std::wprintf(L"%ls", progress);
    const int status = StateTreeIsSafe() ? command() : ExitFailure;
    std::wprintf(status == ExitSuccess ? L"OK\n" : L"Failed\n");
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    ::umask(022);
    // Paths are UTF-8: the wide output converts them whatever the caller's locale.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const int arguments = argc - 1;
    if (arguments >= 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintHelp();
        return ExitSuccess;
    }
    if (arguments < 2) {
        PrintBannerAndUsage();
        return 1;
    }
    const char* command = argv[1];
    const char* name = argv[2];
    if (SameCommand(command, "/REG")) {
        if (arguments < 3) {
            PrintBannerAndUsage();
            return 1;
        }
        return Run(L"Registering driver... ", [&] { return RegisterDriver(name, argv[3]); });
    }
    if (SameCommand(command, "/UNREG"))
        return Run(L"Unregistering driver... ", [&] { return UnregisterDriver(name); });
    if (SameCommand(command, "/RUN"))
        return Run(L"Starting driver... ", [&] { return StartDriver(name); });
    if (SameCommand(command, "/STOP"))
        return Run(L"Stopping driver... ", [&] { return StopDriver(name); });
    if (SameCommand(command, "/STATUS"))
        return StateTreeIsSafe() ? ShowStatus(name) : ExitFailure;
    PrintBannerAndUsage();
    return 1;
}
