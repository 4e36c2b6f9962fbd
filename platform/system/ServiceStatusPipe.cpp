#include "platform/system/ServiceStatusPipe.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/ScopedFd.h"

namespace Platform {

namespace {

std::mutex pipeMutex;
bool claimed = false; // guarded by pipeMutex
ScopedFd statusFd;    // guarded by pipeMutex

// The descriptor named by the environment, when it is an open pipe.
int DescriptorFromEnvironment()
{
    const char* value = std::getenv(ServiceStatusFdVariable);
    if (value == nullptr)
        return -1;
    int fd = -1;
    const char* end = value + std::strlen(value);
    const auto [rest, error] = std::from_chars(value, end, fd);
    if (error != std::errc{} || rest != end || fd < 0)
        return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return -1;
    return fd;
}

void ClaimLocked()
{
    if (claimed)
        return;
    claimed = true;
    statusFd.Reset(DescriptorFromEnvironment());
    unsetenv(ServiceStatusFdVariable);
    if (statusFd.Get() >= 0)
        fcntl(statusFd.Get(), F_SETFD, FD_CLOEXEC);
}

} // namespace

bool ClaimServiceStatusPipe() noexcept
{
    const int savedErrno = errno;
    const std::lock_guard lock(pipeMutex);
    ClaimLocked();
    errno = savedErrno;
    return statusFd.Get() >= 0;
}

bool ReportServiceStatus(std::uint32_t status) noexcept
{
    const int savedErrno = errno;
    const std::lock_guard lock(pipeMutex);
    ClaimLocked();
    if (statusFd.Get() < 0) {
        errno = savedErrno;
        return false;
    }
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(status),
        static_cast<unsigned char>(status >> 8),
        static_cast<unsigned char>(status >> 16),
        static_cast<unsigned char>(status >> 24),
    };
    // A manager that has gone away must not kill the service with SIGPIPE: the signal is held
    // back on this thread during the write and a pending one is taken away again.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t written;
    do {
        written = write(statusFd.Get(), bytes, sizeof(bytes)); // at most PIPE_BUF: all or nothing
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE && !sigismember(&pendingBefore, SIGPIPE)) {
        const timespec noWait{};
        sigtimedwait(&pipeSignal, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    statusFd.Reset();
    errno = savedErrno;
    return written == static_cast<ssize_t>(sizeof(bytes));
}

} // namespace Platform
