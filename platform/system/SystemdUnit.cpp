/*
 * Finds the systemd unit of a service and passes start and stop requests to it by running
 * systemctl. Questions about a unit and jobs on it share one helper, which spawns the program,
 * optionally captures its output and returns its exit status. The two public queries put errno
 * back as they found it, while the two jobs leave the reason of a failure there. A caller gets the
 * unit's name from the lookup first and hands it to the others, which use it unchanged.
 */
#include "platform/system/SystemdUnit.h"

#include "platform/system/ScopedFd.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace Platform::Services {

namespace {

// Runs systemctl with the arguments and waits for it: its exit status, or -1 (errno set) when it
// could not be run. Standard input is /dev/null; with output, standard output is captured there
// and standard error dropped.
int Systemctl(std::vector<std::string> arguments, std::string* output = nullptr)
{
    arguments.insert(arguments.begin(), {"systemctl", "--no-ask-password"});
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, so that vector must not change until the
    // spawn has returned.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int ends[2] = {-1, -1};
    if (output && ::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    ScopedFd readEnd(ends[0]);
    ScopedFd writeEnd(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output) {
        posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, "systemctl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the loop below: while it stays open, read would
    // never report the end of the output.
    writeEnd.Reset();
    if (error != 0) {
        errno = error;
        return -1;
    }
    if (output) {
        char buffer[512];
        for (;;) {
            const ssize_t got = ::read(readEnd.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            output->append(buffer, std::size_t(got));
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal counts as 128: not a success, yet positive, so RunUnitJob turns it
    // into EIO.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool SystemdIsInit()
{
    struct stat info {};
    return ::lstat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

bool RunUnitJob(const char* verb, const std::string& unit)
{
    const int status = Systemctl({verb, unit});
    if (status == 0)
        return true;
    // At -1 errno already holds the reason and is kept.
    if (status > 0)
        errno = EIO;
    return false;
}

} // namespace

std::optional<std::string> SystemdUnitFor(const std::filesystem::path& root, std::string_view name)
{
    if (root != "/" || !SystemdIsInit())
        return std::nullopt;
    std::string unit;
    for (const char c : name)
        unit += char(std::tolower(static_cast<unsigned char>(c)));
    unit += ".service";
    const int saved = errno;
    std::string state;
    const int status = Systemctl({"show", "--property=LoadState", "--value", unit}, &state);
    errno = saved;
    // The captured text still has its line break, so the comparison includes it.
    if (status != 0 || state != "loaded\n")
        return std::nullopt;
    return unit;
}

bool SystemdUnitActive(const std::string& unit)
{
    const int saved = errno;
    const bool active = Systemctl({"is-active", "--quiet", unit}) == 0;
    errno = saved;
    return active;
}

bool SystemdStartUnit(const std::string& unit) { return RunUnitJob("start", unit); }
bool SystemdStopUnit(const std::string& unit) { return RunUnitJob("stop", unit); }

} // namespace Platform::Services
