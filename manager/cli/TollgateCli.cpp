// tollgate-cli: the manager in text mode, for terminals, scripts and servers. A thin front end
// over the manager core: everything it does goes through the core's operations.
//
// Exit statuses: see ExitStatus.h (0 success, 1 failure, 2 bad usage, then one per cause).
#include <sys/prctl.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "manager/cli/CommandLine.h"
#include "manager/cli/Commands.h"
#include "manager/cli/ExitStatus.h"
#include "manager/cli/HelpText.h"
#include "manager/cli/PasswordPrompt.h"

namespace {

// The system's error texts carry the line break of the system message table before the code:
// "[Error opening image] No such file or directory\n (2)". On one line here.
void PrintError(const char* text)
{
    std::string line(text);
    for (std::size_t at = line.find("\n ("); at != std::string::npos; at = line.find("\n (", at))
        line.erase(at, 1);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::fprintf(stderr, "%s\n", line.c_str());
}

int UsageFailure(const UsageError& error)
{
    std::fprintf(stderr, "tollgate-cli: %s\n%s", error.what(), UsageHint(error.Command()).c_str());
    return ExitStatus::Usage;
}

} // namespace

int main(int argc, char** argv)
{
    // Passwords and header keys pass through this process: no core file, and no other process of
    // the same user may trace it or read its memory.
    ::prctl(PR_SET_DUMPABLE, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // A reader that goes away (| head) must not kill a creation half way: writes just fail.
    std::signal(SIGPIPE, SIG_IGN);
    Command command;
    try {
        command = ParseCommandLine(argc, argv);
    } catch (const UsageError& error) {
        return UsageFailure(error);
    }
    if (command.kind == CommandKind::Help) {
        std::fputs(CommandHelp(command.helpTopic).c_str(), stdout);
        return std::fflush(stdout) == 0 ? ExitStatus::Success : ExitStatus::Failure;
    }
    if (command.kind == CommandKind::Version) {
        std::fputs(VersionText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? ExitStatus::Success : ExitStatus::Failure;
    }
    int status = ExitStatus::Failure;
    try {
        status = RunCommand(command);
    } catch (const UsageError& error) {
        status = UsageFailure(error);
    } catch (const std::bad_alloc&) {
        PrintError("Out of memory");
        status = ExitStatus::Failure;
    } catch (const std::exception& error) {
        PrintError(error.what());
        status = ExitStatusOf(error);
    }
    std::fflush(stdout);
    return status;
}
