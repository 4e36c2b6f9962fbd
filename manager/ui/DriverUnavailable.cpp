#include "manager/ui/DriverUnavailable.h"

#include <cerrno>
#include <exception>
#include <unistd.h>

#include "manager/core/DriverServiceAdvice.h"
#include "manager/core/QXDriverControl.h"

namespace {

// Why the driver could not be opened: one more open, which only this failure path costs. Root is
// admitted always and starts the service itself, so its reason stays the system's text.
std::string DriverFailure()
{
    try {
        QXDriverControl probe;
    } catch (const winapi_exception& error) {
        const bool user = ::geteuid() != 0;
        if (user && (error.code() == EACCES || error.code() == EPERM))
            return NotAllowedMessage();
        if (user && error.code() == ENOENT)
            return DriverServiceRegistered() ? ServiceNotRunningMessage() : ServiceNotRegisteredMessage();
        return error.what();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

} // namespace

std::string DriverUnavailableText()
{
    std::string text = DRIVER_UNAVAILABLE;
    if (const std::string reason = DriverFailure(); !reason.empty())
        text += "\n\n" + reason;
    return text;
}
