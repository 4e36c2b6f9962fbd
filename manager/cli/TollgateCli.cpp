// tollgate-cli: the manager in text mode, for terminals, scripts and servers. A thin front end
// over the manager core: everything it does goes through the core's operations.
//
// Exit status: 0 success, 1 failure (the error's text on standard error), 2 bad usage (with the
// usage text).
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "manager/cli/CommandLine.h"
#include "manager/cli/Commands.h"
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

} // namespace

int main(int argc, char** argv)
{
    // Passwords and header keys pass through this process: no core file, and no other process of
    // the same user may trace it or read its memory.
    ::prctl(PR_SET_DUMPABLE, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    Command command;
    try {
        command = ParseCommandLine(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "tollgate-cli: %s\n\n%s", error.what(), UsageText());
        return 2;
    }
    if (command.kind == CommandKind::Help) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    try {
        const int status = RunCommand(command);
        std::fflush(stdout);
        return status;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "tollgate-cli: %s\n\n%s", error.what(), UsageText());
        return 2;
    } catch (const std::bad_alloc&) {
        PrintError("Out of memory");
    } catch (const std::exception& error) {
        PrintError(error.what());
    }
    std::fflush(stdout);
    return 1;
}
