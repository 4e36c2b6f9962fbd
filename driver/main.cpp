// quillon40: the disk driver in its kernel host. Without arguments it serves in the foreground
// under $QUILLON_ROOT until SIGTERM or SIGINT, its log on standard error; "--service NAME" is how
// a service manager starts it. Started by ours, the entry's status goes to the status pipe named
// by QUILLON_SERVICE_STATUS_FD; started by systemd (Type=notify), readiness goes to NOTIFY_SOCKET
// and the daemon writes its own pid file, so that every manager sees it running. As a service it
// logs to the journal when its standard error is the journal's stream, else to
// var/log/quillon/NAME.log, rotated at QUILLON_LOG_MAX_BYTES (1 MiB unless set).
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "driver/DaemonSettings.h"
#include "driver/Driver.h"
#include "driver/IdleDismount.h"
#include "driver/SessionEvents.h"
#include "platform/kernel/FuseConnectionGuard.h"
#include "platform/kernel/KernelHost.h"
#include "platform/kernel/ObjectNamespace.h"
#include "platform/kernel/ServiceLog.h"
#include "platform/system/ScopedFd.h"
#include "platform/system/ServiceNotify.h"
#include "platform/system/ServicePidFile.h"
#include "platform/system/SystemRoot.h"

namespace {

// Takes the status pipe from the environment so that nothing started later inherits it.
int ClaimStatusPipe()
{
    const char* value = std::getenv("QUILLON_SERVICE_STATUS_FD");
    if (!value)
        return -1;
    char* end = nullptr;
    const long fd = std::strtol(value, &end, 10);
    ::unsetenv("QUILLON_SERVICE_STATUS_FD");
    if (!end || *end || fd < 0 || fd > 65535 || ::fcntl(int(fd), F_GETFD) < 0)
        return -1;
    ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    return int(fd);
}

// Writes the entry's status to the pipe and closes it: nothing else goes through it.
void ReportStatus(Platform::ScopedFd fd, NTSTATUS status)
{
    if (fd.Get() < 0)
        return;
    const std::uint32_t value = status; // little-endian on this platform
    ssize_t written;
    do
        written = ::write(fd.Get(), &value, sizeof value);
    while (written < 0 && errno == EINTR);
}

int Usage()
{
    std::fprintf(stderr, "usage: quillon40 [--service NAME]\n");
    return 2;
}

// A service name that can name files in the log folder.
bool UsableServiceName(std::string_view name)
{
    if (name.empty() || name.size() > 256 || name.front() == '.')
        return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

constexpr std::uint64_t DefaultLogLimit = 1 << 20;
constexpr unsigned KeptLogFiles = 3;

// The size at which the log file is rotated: QUILLON_LOG_MAX_BYTES when it holds a positive number.
std::uint64_t LogLimit()
{
    const char* value = std::getenv("QUILLON_LOG_MAX_BYTES");
    if (!value || !*value)
        return DefaultLogLimit;
    char* end = nullptr;
    const unsigned long long limit = std::strtoull(value, &end, 10);
    return (*end || limit == 0) ? DefaultLogLimit : limit;
}

// The journal when standard error is its stream; for a service, else, its own log file; the log
// stays on standard error when that file cannot be opened.
void ChooseLog(const char* serviceName)
{
    if (Kernel::StandardErrorIsJournal()) {
        Kernel::LogToJournal();
        return;
    }
    if (!serviceName)
        return;
    Kernel::LogFile::Options options;
    options.root = Kernel::SystemRoot();
    options.folder = "var/log/quillon";
    options.name = std::string(serviceName) + ".log";
    options.maxBytes = LogLimit();
    options.keep = KeptLogFiles;
    options.takeStandardStreams = true;
    std::string problem;
    if (!Kernel::LogToFile(options, problem))
        Kernel::LogMessage(Kernel::LogLevel::Warning,
                           "the log file %s cannot be opened (%s): logging to standard error", options.name.c_str(),
                           problem.empty() ? std::strerror(errno) : problem.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // The disks' keys live in this process: no core file, and no other process of the same
    // user may trace it or read its memory.
    ::prctl(PR_SET_DUMPABLE, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    Platform::ScopedFd statusPipe(ClaimStatusPipe());
    // Transfer and bounce buffers of up to a few MiB come and go per request: keep them in the
    // heap (no mmap per buffer, no page faults on every reuse).
    ::mallopt(M_MMAP_THRESHOLD, 8 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Started by our service manager when it passed the status pipe; by another (systemd) else.
    const bool startedByOurManager = statusPipe.Get() >= 0;
    const char* serviceName = nullptr;
    if (argc == 3 && std::strcmp(argv[1], "--service") == 0 && UsableServiceName(argv[2])) {
        serviceName = argv[2];
    } else if (argc != 1) {
        ReportStatus(std::move(statusPipe), STATUS_INVALID_PARAMETER);
        return Usage();
    }
    ChooseLog(serviceName);

    // Every thread inherits this mask: the stop signals are taken by sigwait below only.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    // What the host makes under the root is never writable by others.
    ::umask(022);
    // The settings decide what the driver dismounts by itself: a file it cannot take stops the start.
    // An unsafe root is left to the host's preparation below, which refuses it with its reason.
    Quillon::DaemonSettings settings;
    std::string problem;
    if (Platform::CheckStateTree(Kernel::SystemRoot()).empty() &&
        !Quillon::LoadDaemonSettings(Kernel::SystemRoot(), settings, problem)) {
        std::fprintf(stderr, "\nQuillon: start refused: settings file %s\n", problem.c_str());
        ReportStatus(std::move(statusPipe), STATUS_INVALID_PARAMETER);
        return 1;
    }
    Quillon::g_defaultIdleSeconds = settings.autoDismountIdle;
    Kernel::KernelHost host({Kernel::SystemRoot(), true});
    NTSTATUS status = host.Prepare();
    if (NT_SUCCESS(status))
        status = host.Load(&Quillon::DriverEntry, u"\\Driver\\Quillon40");
    ReportStatus(std::move(statusPipe), status);
    if (!NT_SUCCESS(status)) {
        Kernel::LogMessage(Kernel::LogLevel::Error, "Quillon: start failed with status 0x%08X", status);
        return 1;
    }
    // Another manager's start: the pid file that ours writes is written here, so that keelson and
    // the managers see this process as the running service.
    bool ownPidFile = false;
    if (serviceName && !startedByOurManager) {
        const std::optional<Platform::ProcessStat> self = Platform::ReadProcessStat(::getpid());
        ownPidFile =
            self && Platform::WriteServicePidFile(Kernel::SystemRoot(), serviceName, ::getpid(), self->startTime);
        if (!ownPidFile)
            Kernel::LogMessage(Kernel::LogLevel::Warning, "Quillon: no pid file (%s): keelson will not see the service",
                               std::strerror(errno));
    }
    Kernel::LogMessage(Kernel::LogLevel::Info, "Quillon: serving under %s (pid %d)", Kernel::NamespaceRoot().c_str(),
                       int(::getpid()));
    // Killed while one disk's image waits for another disk's storage, the daemon could not end by
    // itself: the guard aborts its disks' connections once this thread is gone.
    if (!Kernel::StartFuseConnectionGuard(Kernel::NamespaceRoot() / "Device"))
        Kernel::LogMessage(Kernel::LogLevel::Warning,
                           "Quillon: no guard for the disks' connections: a kill under load may hang");
    Platform::NotifyServiceManager("READY=1");

    Quillon::StartIdleDismount();
    Quillon::StartSessionEvents(settings);

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {}
    Platform::NotifyServiceManager("STOPPING=1");
    Kernel::LogMessage(Kernel::LogLevel::Info, "Quillon: stopping (signal %d): dismounting every disk", signal);
    Quillon::StopSessionEvents();
    Quillon::StopIdleDismount();
    host.Unload();
    Kernel::StopFuseConnectionGuard();
    if (ownPidFile)
        Platform::RemoveServicePidFile(Kernel::SystemRoot(), serviceName, ::getpid());
    Kernel::LogMessage(Kernel::LogLevel::Info, "Quillon: unloaded");
    return 0;
}
