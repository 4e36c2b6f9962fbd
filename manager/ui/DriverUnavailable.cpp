#include "manager/ui/DriverUnavailable.h"

#include <exception>
#include <unistd.h>

#include "manager/core/QXDriverControl.h"

namespace {

// Why the driver could not be opened: one more open, which only this failure path costs. Root's
// opening sequence has tried to start the service; after a stop nobody has.
std::string DriverFailure(bool startTried)
{
    try {
        QXDriverControl probe;
    } catch (const winapi_exception& error) {
        const std::string message = DriverUnavailableMessage(error, startTried);
        return message.empty() ? SingleLine(error.what()) : message;
    } catch (const std::exception& error) {
        return SingleLine(error.what());
    }
    return {};
}

std::string WithReason(std::string text, const std::string& reason)
{
    if (!reason.empty())
        text += "\n\n" + reason;
    return text;
}

} // namespace

std::string DriverUnavailableText() { return WithReason(DRIVER_UNAVAILABLE, DriverFailure(::geteuid() == 0)); }

std::string DriverStoppedText() { return WithReason(DRIVER_STOPPED, DriverFailure(false)); }
