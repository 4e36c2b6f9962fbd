#include "manager/cli/DriverSession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "manager/cli/ExitStatus.h"
#include "manager/cli/LostDisks.h"
#include "manager/cli/PasswordPrompt.h"
#include "platform/system/Service.h"
#include "platform/system/ServiceManager.h"
#include "platform/system/SystemRoot.h"

namespace fs = std::filesystem;

namespace {

bool ServiceRegistered()
{
    Platform::ServiceManager manager("", Platform::SC_MANAGER_CONNECT);
    return manager && manager.OpenService(QX_DRIVER_SERVICE_NAME, Platform::SERVICE_QUERY_CONFIG);
}

// The command that registers the driver, with the driver's path when it is found beside this
// program (installed side by side, or in the build tree).
std::string RegisterCommand()
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        for (const fs::path& candidate :
             {self.parent_path() / "quillon40", self.parent_path() / "../../driver/quillon40"})
            if (fs::is_regular_file(candidate, error))
                return std::string("keelson /REG ") + QX_DRIVER_SERVICE_NAME + " " +
                       fs::weakly_canonical(candidate).string();
    return std::string("keelson /REG ") + QX_DRIVER_SERVICE_NAME + " /path/to/quillon40";
}

std::string SingleLine(std::string text)
{
    for (std::size_t at = text.find("\n ("); at != std::string::npos; at = text.find("\n (", at))
        text.erase(at, 1);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Why the device could not be opened, for the user.
[[noreturn]] void Unavailable(const winapi_exception& error)
{
    const std::string system = SingleLine(error.what());
    if (::geteuid() != 0 && (error.code() == EACCES || error.code() == EPERM || error.code() == ENOENT))
        throw CommandFailure(ExitStatus::NoPermission,
                             "tollgate-cli must run as root (the driver's control device is root's)", system);
    if (error.code() == ENOENT) {
        if (!ServiceRegistered())
            throw CommandFailure(ExitStatus::NoDriver, "The driver service is not registered: run " + RegisterCommand(),
                                 system);
        throw CommandFailure(ExitStatus::NoDriver,
                             std::string("The driver service ") + QX_DRIVER_SERVICE_NAME + " did not start; see " +
                                 Platform::SystemPath("var/log/quillon/Quillon40.log").string(),
                             system);
    }
    if (error.code() == EACCES || error.code() == EPERM)
        throw CommandFailure(ExitStatus::NoPermission, "The driver refused this program", system);
    throw error;
}

} // namespace

std::shared_ptr<QXDriverControl> OpenDriver(std::uint32_t waitSeconds)
{
    // Noted before the opening sequence may start the service, whose start clears them.
    const std::vector<char> leftBehind = DriverServiceRunning() ? std::vector<char>() : LettersLeftBehind();
    // The opening sequence of the manager (the service is started when the driver is not loaded),
    // waiting while another manager holds the device, which admits one at a time, and bounded by
    // the wait also when the driver takes the connection but does not answer.
    std::shared_ptr<QXDriverControl> control;
    {
        InterruptScope interrupts;
        try {
            control = OpenDriverControlWaiting(std::chrono::seconds(waitSeconds), &InterruptScope::Interrupted);
        } catch (const DriverInUse&) {
            if (InterruptScope::Interrupted())
                throw Cancelled("Cancelled");
            throw CommandFailure(ExitStatus::Busy, "The driver is in use by another manager");
        } catch (const DriverNotAnswering& error) {
            const auto waited = std::max<std::chrono::seconds::rep>(
                waitSeconds, std::chrono::ceil<std::chrono::seconds>(DRIVER_ANSWER_TIME_MIN).count());
            throw CommandFailure(ExitStatus::NoDriver,
                                 "The driver did not answer within " + std::to_string(waited) +
                                     (waited == 1 ? " second" : " seconds") + ": the driver service " +
                                     QX_DRIVER_SERVICE_NAME + " runs but hangs or is suspended; see " +
                                     Platform::SystemPath("var/log/quillon/Quillon40.log").string(),
                                 SingleLine(error.what()));
        } catch (const winapi_exception& error) {
            Unavailable(error);
        }
    }
    if (const std::vector<char> lost = LettersGone(leftBehind); !lost.empty())
        std::fprintf(stderr,
                     "The driver service had stopped without dismounting its disks and was started again; "
                     "the disks of %s were lost: mount their images again\n",
                     LetterList(lost).c_str());
    return control;
}
