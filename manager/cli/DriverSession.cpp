#include "manager/cli/DriverSession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "manager/cli/ExitStatus.h"
#include "manager/cli/LostDisks.h"
#include "manager/cli/PasswordPrompt.h"
#include "manager/core/DriverServiceAdvice.h"
#include "manager/core/UserMessages.h"
#include "platform/system/SystemRoot.h"

namespace {

// Why the device could not be opened, for the user.
[[noreturn]] void Unavailable(const winapi_exception& error)
{
    // Root's opening sequence has tried to start the service.
    const std::string message = DriverUnavailableMessage(error, ::geteuid() == 0);
    if (message.empty())
        throw error;
    const int status =
        error.code() == EACCES || error.code() == EPERM ? ExitStatus::NoPermission : ExitStatus::NoDriver;
    throw CommandFailure(status, message, SingleLine(error.what()));
}

} // namespace

std::shared_ptr<QXDriverControl> OpenDriver(std::uint32_t waitSeconds)
{
    // Noted before the opening sequence may start the service, whose start clears them.
    const std::vector<char> leftBehind = DriverServiceRunning() ? std::vector<char>() : LettersLeftBehind();
    // The opening sequence of the manager (the service is started when the driver is not loaded),
    // waiting while another manager holds a device that admits one at a time (this driver admits
    // any number), and bounded by the wait also when the driver takes the connection but does not
    // answer.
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
