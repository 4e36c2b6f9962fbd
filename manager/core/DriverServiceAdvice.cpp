#include "manager/core/DriverServiceAdvice.h"

#include <filesystem>
#include <optional>
#include <unistd.h>

#include "manager/core/QXDriverControl.h"
#include "platform/system/Service.h"
#include "platform/system/ServiceManager.h"
#include "platform/system/SystemRoot.h"

namespace fs = std::filesystem;

namespace {

// A file installed beside this program (or in the build tree), by its full path.
std::optional<fs::path> BesideThisProgram(const std::string& name, const std::string& buildFolder)
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        for (const fs::path& candidate : {self.parent_path() / name, self.parent_path() / "../.." / buildFolder / name})
            if (fs::is_regular_file(candidate, error))
                return fs::weakly_canonical(candidate);
    return std::nullopt;
}

// The service tool, by its full path where it is found.
std::string KeelsonCommand()
{
    const std::optional<fs::path> keelson = BesideThisProgram("keelson", "tools/keelson");
    return keelson ? keelson->string() : std::string("keelson");
}

// The command that registers the driver, with the driver's path when it is found.
std::string RegisterCommand()
{
    const std::optional<fs::path> driver = BesideThisProgram("quillon40", "driver");
    return std::string("keelson /REG ") + QX_DRIVER_SERVICE_NAME + " " +
           (driver ? driver->string() : std::string("/path/to/quillon40"));
}

} // namespace

bool DriverServiceRegistered()
{
    Platform::ServiceManager manager("", Platform::SC_MANAGER_CONNECT);
    return manager && manager.OpenService(QX_DRIVER_SERVICE_NAME, Platform::SERVICE_QUERY_CONFIG);
}

std::string ServiceNotRegisteredMessage()
{
    return std::string("The driver service is not registered: run ") + (::geteuid() == 0 ? "" : "sudo ") +
           RegisterCommand();
}

std::string ServiceNotRunningMessage()
{
    return std::string("The driver service ") + QX_DRIVER_SERVICE_NAME + " is not running: start it with sudo " +
           KeelsonCommand() + " /RUN " + QX_DRIVER_SERVICE_NAME;
}

std::string ServiceDidNotStartMessage()
{
    return std::string("The driver service ") + QX_DRIVER_SERVICE_NAME + " did not start; see " +
           Platform::SystemPath("var/log/quillon/Quillon40.log").string();
}
