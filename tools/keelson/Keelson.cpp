// Keelson, the service tool: registers, unregisters, starts and stops a kernel-mode driver as a
// service of the service control manager. One progress line per command; the outcome in the
// exit code (0 with "OK", 1 with "Failed" or the usage text).
#include "platform/system/ServiceManager.h"
#include "platform/system/SystemRoot.h"

#include <sys/stat.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

using namespace Platform;

constexpr std::size_t MaxPathCharacters = 260;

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

bool RegisterDriver(const char* name, const char* path)
{
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return false;
    const std::optional<std::filesystem::path> full = FullPath(path);
    if (!full)
        return false;
    ServiceConfig config;
    config.name = name;
    config.displayName = name;
    config.serviceType = SERVICE_KERNEL_DRIVER;
    config.startType = SERVICE_DEMAND_START;
    config.errorControl = SERVICE_ERROR_NORMAL;
    config.imagePath = *full;
    Service service = manager.CreateService(config, GENERIC_ALL);
    return static_cast<bool>(service);
}

bool UnregisterDriver(const char* name)
{
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        return false;
    Service service = manager.OpenService(name, SERVICE_ALL_ACCESS);
    if (!service)
        return false;
    service.Control(SERVICE_CONTROL_STOP); // a service that is not running is fine
    return service.Delete();
}

bool StartDriver(const char* name)
{
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, GENERIC_EXECUTE);
    if (!manager)
        return false;
    Service service = manager.OpenService(name, SERVICE_START);
    return service && service.Start();
}

bool StopDriver(const char* name)
{
    ServiceManager manager(SERVICES_ACTIVE_DATABASE, GENERIC_EXECUTE);
    if (!manager)
        return false;
    Service service = manager.OpenService(name, SERVICE_STOP);
    return service && service.Control(SERVICE_CONTROL_STOP);
}

// Prints the progress text, runs the command (its handles are closed when it returns), then
// prints the outcome. A system root that another user could change is refused before anything
// is done, with the reason on standard error.
template <typename Command>
int Run(const wchar_t* progress, Command command)
{
    std::wprintf(L"%ls", progress);
    const std::string problem = CheckStateTree(SystemRoot());
    if (!problem.empty())
        std::fprintf(stderr, "keelson: unsafe system root: %s\n", problem.c_str());
    const bool done = problem.empty() && command();
    std::wprintf(done ? L"OK\n" : L"Failed\n");
    return done ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    ::umask(022);
    const int arguments = argc - 1;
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
    PrintBannerAndUsage();
    return 1;
}
