// quillon40: the disk driver in its kernel host. Without arguments it serves in the foreground
// under $QUILLON_ROOT until SIGTERM or SIGINT; "--service NAME" is how the service manager starts
// it: the entry's status then goes to the status pipe named by QUILLON_SERVICE_STATUS_FD.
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
#include <string>
#include <utility>

#include "driver/DaemonSettings.h"
#include "driver/Driver.h"
#include "driver/IdleDismount.h"
#include "driver/SessionEvents.h"
#include "platform/kernel/FuseConnectionGuard.h"
#include "platform/kernel/KernelHost.h"
#include "platform/kernel/ObjectNamespace.h"
#include "platform/system/ScopedFd.h"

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
    if (argc == 3 && std::strcmp(argv[1], "--service") == 0) {
        // Started by the service manager: same serving, with the status reported through the pipe.
    } else if (argc != 1) {
        ReportStatus(std::move(statusPipe), STATUS_INVALID_PARAMETER);
        return Usage();
    }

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
    Quillon::DaemonSettings settings;
    std::string problem;
    if (!Quillon::LoadDaemonSettings(Kernel::SystemRoot(), settings, problem)) {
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
        std::fprintf(stderr, "\nQuillon: start failed with status 0x%08X\n", status);
        return 1;
    }
    std::fprintf(stderr, "\nQuillon: serving under %s\n", Kernel::NamespaceRoot().c_str());
    // Killed while one disk's image waits for another disk's storage, the daemon could not end by
    // itself: the guard aborts its disks' connections once this thread is gone.
    if (!Kernel::StartFuseConnectionGuard(Kernel::NamespaceRoot() / "Device"))
        std::fprintf(stderr, "\nQuillon: no guard for the disks' connections: a kill under load may hang\n");

    Quillon::StartIdleDismount();
    Quillon::StartSessionEvents(settings);

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {}
    Quillon::StopSessionEvents();
    Quillon::StopIdleDismount();
    host.Unload();
    std::fprintf(stderr, "\nQuillon: unloaded\n");
    return 0;
}
