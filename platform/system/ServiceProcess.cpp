#include "platform/system/ServiceProcess.h"

#include "platform/system/ScopedFd.h"
#include "platform/system/ServicePidFile.h"
#include "platform/system/ServiceStatusPipe.h"

#include "NtStatus.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace Platform::Services {

namespace {

// Process file descriptors, through the system calls themselves (the C library's header lacks
// C linkage in some versions).
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int signal)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::atomic<long long> startTimeoutMs{30000};
std::atomic<long long> stopTimeoutMs{30000};

// The descriptor the status pipe has in the service.
constexpr int ServiceStatusFd = 3;

// Moves a descriptor to number 10 or above (close-on-exec), so that placing the service's
// descriptors at 0 to 3 never overwrites one that is still needed.
bool Raise(ScopedFd& fd)
{
    const int raised = fcntl(fd.Get(), F_DUPFD_CLOEXEC, 10);
    if (raised < 0)
        return false;
    fd = ScopedFd(raised);
    return true;
}

bool MakePipe(ScopedFd& readEnd, ScopedFd& writeEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    readEnd = ScopedFd(ends[0]);
    writeEnd = ScopedFd(ends[1]);
    return Raise(readEnd) && Raise(writeEnd);
}

// What the launching processes tell the manager, in 8-byte records.
enum LaunchKind : std::int32_t {
    LaunchPid = 1,   // the service's process id
    LaunchError = 2, // errno of a failed setsid, fork or exec
};

void WriteRecord(int fd, std::int32_t kind, std::int32_t value) noexcept
{
    const std::int32_t record[2] = {kind, value};
    ssize_t written;
    do {
        written = ::write(fd, record, sizeof(record));
    } while (written < 0 && errno == EINTR);
}

// Reads one record; false at the end of the pipe.
bool ReadRecord(int fd, std::int32_t& kind, std::int32_t& value)
{
    std::int32_t record[2];
    std::size_t got = 0;
    while (got < sizeof(record)) {
        const ssize_t n = ::read(fd, reinterpret_cast<char*>(record) + got, sizeof(record) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    kind = record[0];
    value = record[1];
    return true;
}

bool IsAlive(const ServiceProcess& process)
{
    const std::optional<ProcessStat> stat = ReadProcessStat(process.pid);
    return stat && stat->state != 'Z' && stat->state != 'X' && stat->startTime == process.startTime;
}

// Waits until the process behind the pidfd has exited; false when the time ran out.
bool WaitForExit(int pidfd, long long timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{pidfd, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

// Ends a service that failed to start: it is given the stop timeout to exit by itself, then killed.
void EndFailedService(int pidfd)
{
    const int saved = errno;
    if (!WaitForExit(pidfd, stopTimeoutMs.load())) {
        PidfdSendSignal(pidfd, SIGKILL);
        WaitForExit(pidfd, 24LL * 3600 * 1000);
    }
    errno = saved;
}

// Everything the new processes need, made before fork: between fork and exec only
// async-signal-safe calls are allowed, since the caller may have other threads.
struct LaunchPlan {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
    ScopedFd null;
    ScopedFd log;
    ScopedFd statusRead, statusWrite;
    ScopedFd launchRead, launchWrite;
    ScopedFd goRead, goWrite;
};

[[noreturn]] void RunService(const LaunchPlan& plan)
{
    const int launch = plan.launchWrite.Get();
    WriteRecord(launch, LaunchPid, static_cast<std::int32_t>(getpid()));
    // Wait until the manager holds a pidfd on this process; without it, nothing runs.
    char go = 0;
    ssize_t got;
    do {
        got = ::read(plan.goRead.Get(), &go, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1)
        _exit(127);

    if (dup2(plan.null.Get(), 0) < 0 || dup2(plan.log.Get(), 1) < 0 || dup2(plan.log.Get(), 2) < 0 ||
        dup2(plan.statusWrite.Get(), ServiceStatusFd) < 0) {
        WriteRecord(launch, LaunchError, errno);
        _exit(127);
    }
    // Nothing else of the caller's reaches the service.
    close_range(ServiceStatusFd + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    if (chdir("/") != 0) {
        WriteRecord(launch, LaunchError, errno);
        _exit(127);
    }
    umask(022);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    execve(plan.argv[0], plan.argv.data(), plan.envp.data());
    WriteRecord(launch, LaunchError, errno);
    _exit(127);
}

// The first child: leaves the caller's session and forks the service, so that the service is
// nobody's child and not a session leader (it cannot take a controlling terminal).
[[noreturn]] void RunLauncher(const LaunchPlan& plan)
{
    if (setsid() < 0) {
        WriteRecord(plan.launchWrite.Get(), LaunchError, errno);
        _exit(1);
    }
    const pid_t service = fork();
    if (service < 0) {
        WriteRecord(plan.launchWrite.Get(), LaunchError, errno);
        _exit(1);
    }
    if (service == 0)
        RunService(plan);
    _exit(0);
}

bool PreparePlan(const ServiceDatabase& database, const ServiceConfig& config, const std::filesystem::path& root,
                 LaunchPlan& plan)
{
    plan.log = ScopedFd(::open(database.LogPath(config.name).c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0640));
    if (plan.log.Get() < 0 || !Raise(plan.log))
        return false;
    plan.null = ScopedFd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (plan.null.Get() < 0 || !Raise(plan.null))
        return false;
    if (!MakePipe(plan.statusRead, plan.statusWrite) || !MakePipe(plan.launchRead, plan.launchWrite) ||
        !MakePipe(plan.goRead, plan.goWrite))
        return false;
    // The manager reads the status without blocking once the process has gone.
    fcntl(plan.statusRead.Get(), F_SETFL, O_NONBLOCK);

    plan.arguments = {config.imagePath.native(), ServiceArgument, config.name};
    const std::string rootVariable = "QUILLON_ROOT=";
    const std::string statusVariable = std::string(ServiceStatusFdVariable) + "=";
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with(rootVariable) && !variable.starts_with(statusVariable))
            plan.environment.emplace_back(variable);
    }
    plan.environment.push_back(rootVariable + root.native());
    plan.environment.push_back(statusVariable + std::to_string(ServiceStatusFd));
    for (std::string& argument : plan.arguments)
        plan.argv.push_back(argument.data());
    plan.argv.push_back(nullptr);
    for (std::string& variable : plan.environment)
        plan.envp.push_back(variable.data());
    plan.envp.push_back(nullptr);
    return true;
}

enum class StatusOutcome { Reported, Closed, TimedOut, Failed };

// Waits for the four bytes of the entry's status, or for the process to end without them.
StatusOutcome WaitForStatus(int statusFd, int pidfd, std::uint32_t& status)
{
    unsigned char bytes[4];
    std::size_t got = 0;
    bool exited = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs.load());
    for (;;) {
        const ssize_t n = ::read(statusFd, bytes + got, sizeof(bytes) - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            if (got == sizeof(bytes)) {
                status = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
                return StatusOutcome::Reported;
            }
            continue;
        }
        if (n == 0)
            return StatusOutcome::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return StatusOutcome::Failed;
        // Nothing to read now. A process that has ended reports nothing more, even when a
        // process it left behind still holds the pipe.
        if (exited)
            return StatusOutcome::Closed;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return StatusOutcome::TimedOut;
        pollfd watched[2] = {{statusFd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        const int ready = poll(watched, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            return StatusOutcome::Failed;
        if (ready > 0 && (watched[1].revents & POLLIN) != 0)
            exited = true; // read once more: the status may have been written just before the end
    }
}

} // namespace

void SetServiceTimeouts(std::chrono::milliseconds start, std::chrono::milliseconds stop)
{
    startTimeoutMs = start.count();
    stopTimeoutMs = stop.count();
}

std::optional<ServiceProcess> FindRunning(const ServiceDatabase& database, std::string_view name)
{
    const int saved = errno;
    ScopedFd fd(::open(database.PidPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    errno = saved;
    if (fd.Get() < 0)
        return std::nullopt;
    char buffer[64];
    const ssize_t got = ::read(fd.Get(), buffer, sizeof(buffer) - 1);
    errno = saved;
    if (got <= 0)
        return std::nullopt;
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    ServiceProcess process;
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const char* end = text.data() + text.size();
    const auto pidResult = std::from_chars(text.data(), text.data() + space, process.pid);
    const auto timeResult = std::from_chars(text.data() + space + 1, end, process.startTime);
    if (pidResult.ec != std::errc{} || timeResult.ec != std::errc{} || process.pid <= 0)
        return std::nullopt;
    if (!IsAlive(process))
        return std::nullopt;
    return process;
}

void ForgetProcess(const ServiceDatabase& database, std::string_view name)
{
    const int saved = errno;
    ::unlink(database.PidPath(name).c_str());
    errno = saved;
}

bool LaunchService(const ServiceDatabase& database, const ServiceConfig& config)
{
    if (!database.CreateFolders())
        return false;
    LaunchPlan plan;
    if (!PreparePlan(database, config, database.Root(), plan))
        return false;

    // No handler of the caller may run in the new processes before they reset the signals.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t launcher = fork();
    if (launcher == 0)
        RunLauncher(plan);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (launcher < 0) {
        errno = forkError;
        return false;
    }
    plan.statusWrite.Reset();
    plan.launchWrite.Reset();
    plan.goRead.Reset();

    std::int32_t kind = 0;
    std::int32_t value = 0;
    const bool haveRecord = ReadRecord(plan.launchRead.Get(), kind, value);
    int launcherStatus = 0;
    while (waitpid(launcher, &launcherStatus, 0) < 0 && errno == EINTR) {}
    if (!haveRecord) {
        errno = ECHILD;
        return false;
    }
    if (kind != LaunchPid) {
        errno = value;
        return false;
    }
    ServiceProcess process;
    process.pid = static_cast<pid_t>(value);
    // The service waits for the go-ahead, so the pid is still its own here.
    ScopedFd pidfd(PidfdOpen(process.pid));
    if (pidfd.Get() < 0)
        return false; // the process cannot run without the go-ahead: it ends when the pipe closes
    const std::optional<ProcessStat> stat = ReadProcessStat(process.pid);
    process.startTime = stat ? stat->startTime : 0;
    const char go = 1;
    if (::write(plan.goWrite.Get(), &go, 1) != 1) {
        const int saved = errno;
        PidfdSendSignal(pidfd.Get(), SIGKILL);
        errno = saved;
        return false;
    }
    plan.goWrite.Reset();

    // The launch pipe closes at a successful exec; a failed exec reports its errno first.
    if (ReadRecord(plan.launchRead.Get(), kind, value) && kind == LaunchError) {
        EndFailedService(pidfd.Get());
        errno = value;
        return false;
    }

    std::uint32_t status = 0;
    switch (WaitForStatus(plan.statusRead.Get(), pidfd.Get(), status)) {
    case StatusOutcome::Reported:
        if (NT_SUCCESS(status))
            break;
        EndFailedService(pidfd.Get());
        errno = NtStatusToErrno(status);
        return false;
    case StatusOutcome::Closed:
        EndFailedService(pidfd.Get());
        errno = EPROTO;
        return false;
    case StatusOutcome::TimedOut:
        PidfdSendSignal(pidfd.Get(), SIGKILL);
        EndFailedService(pidfd.Get());
        errno = ETIMEDOUT;
        return false;
    case StatusOutcome::Failed: {
        const int saved = errno;
        PidfdSendSignal(pidfd.Get(), SIGKILL);
        EndFailedService(pidfd.Get());
        errno = saved;
        return false;
    }
    }

    if (!WriteServicePidFile(database.Root(), config.name, process.pid, process.startTime)) {
        // A service that cannot be recorded could never be stopped: it does not stay.
        const int saved = errno;
        PidfdSendSignal(pidfd.Get(), SIGTERM);
        EndFailedService(pidfd.Get());
        errno = saved;
        return false;
    }
    return true;
}

bool StopService(const ServiceDatabase& database, std::string_view name, const ServiceProcess& process)
{
    ScopedFd pidfd(PidfdOpen(process.pid));
    // Holding the pidfd, the pid cannot pass to another process: check it is still the service.
    if (pidfd.Get() < 0 || !IsAlive(process)) {
        ForgetProcess(database, name);
        errno = ESRCH;
        return false;
    }
    if (PidfdSendSignal(pidfd.Get(), SIGTERM) != 0)
        return false;
    if (!WaitForExit(pidfd.Get(), stopTimeoutMs.load())) {
        errno = ETIMEDOUT;
        return false;
    }
    ForgetProcess(database, name);
    return true;
}

} // namespace Platform::Services
