/*
 * Turns a failure that left a command into the process exit status. The checks run from the most
 * specific cause to the general one, and whatever matches none of them ends as Failure.
 */
#include "manager/cli/ExitStatus.h"

#include <cerrno>
#include <string_view>

#include "manager/cli/PasswordPrompt.h"
#include "platform/system/WinApiException.h"

CommandFailure::CommandFailure(int status, const std::string& sentence, const std::string& systemText)
    : std::runtime_error(systemText.empty() ? sentence : sentence + "\n" + systemText), status_(status)
{
}

int ExitStatusOf(const std::exception& error)
{
    if (const auto* failure = dynamic_cast<const CommandFailure*>(&error))
        return failure->Status();
    // Cancelled covers two cases: after SIGINT the status is 128 + 2 = 130, and without a signal
    // it is Declined.
    if (dynamic_cast<const Cancelled*>(&error) != nullptr)
        return InterruptScope::Interrupted() ? ExitStatus::SignalBase + InterruptScope::Signal() : ExitStatus::Declined;
    // Matched by exact text, so rewording that message would turn status 3 into 1.
    if (dynamic_cast<const std::logic_error*>(&error) != nullptr && std::string_view(error.what()) == "Wrong password")
        return ExitStatus::WrongPassword;
    if (const auto* system = dynamic_cast<const winapi_exception*>(&error)) {
        switch (system->code()) {
        case ENOENT:
            return ExitStatus::NotFound;
        case EBUSY:
            return ExitStatus::Busy;
        case EACCES:
        case EPERM:
            return ExitStatus::NoPermission;
        default:
            break;
        }
    }
    return ExitStatus::Failure;
}
