#include "platform/kernel/FuseConnectionGuard.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system/ScopedFd.h"

namespace Kernel {

namespace {

// The records getdents64 returns: inode (8 bytes), offset (8), record length (2), type (1), name.
constexpr std::size_t RECORD_LENGTH_AT = 16;
constexpr std::size_t NAME_AT = 19;

// Calls visit(path) for every entry of the directory at path (a buffer of PATH_MAX bytes whose
// length is used), with the entry's name appended; system calls only.
template <class Visit>
void ForEachEntry(char* path, std::size_t used, Visit visit)
{
    const Platform::ScopedFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0)
        return;
    alignas(8) char entries[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fd.Get(), entries, sizeof entries);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            const char* record = entries + at;
            unsigned short recordLength;
            std::memcpy(&recordLength, record + RECORD_LENGTH_AT, sizeof recordLength);
            at += recordLength;
            const char* name = record + NAME_AT;
            const std::size_t length = std::strlen(name);
            if ((length == 1 && name[0] == '.') || (length == 2 && std::memcmp(name, "..", 2) == 0))
                continue;
            if (used + 1 + length + 1 > PATH_MAX)
                continue;
            path[used] = '/';
            std::memcpy(path + used + 1, name, length + 1);
            visit(path, used + 1 + length);
            path[used] = '\0';
        }
    }
}

std::atomic<pid_t> g_guard{0}; // the guard's pid while it runs

[[noreturn]] void Guard(const char* devices, pid_t host)
{
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &hangup, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    ::prctl(PR_SET_NAME, "qx-guard");
    ::syscall(SYS_close_range, 3u, ~0u, 0u); // nothing of the host's stays open here
    if (::getppid() == host) {
        siginfo_t info;
        while (::sigwaitinfo(&hangup, &info) < 0) {}
    }
    // The host is gone: abort the connection of every disk file (a forced unmount does it even
    // while the file is busy; the next start unmounts what stays).
    char path[PATH_MAX];
    const std::size_t used = std::strlen(devices);
    std::memcpy(path, devices, used + 1);
    ForEachEntry(path, used, [](char* directory, std::size_t length) {
        ForEachEntry(directory, length, [](char* file, std::size_t) { ::umount2(file, MNT_FORCE); });
    });
    ::_exit(0);
}

} // namespace

bool StartFuseConnectionGuard(const std::filesystem::path& devices)
{
    const std::string directory = devices.string();
    if (directory.size() >= PATH_MAX)
        return false;
    const pid_t host = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        Guard(directory.c_str(), host);
    g_guard = child;
    return true;
}

void StopFuseConnectionGuard()
{
    const pid_t guard = g_guard.exchange(0);
    if (guard <= 0)
        return;
    ::kill(guard, SIGKILL);
    while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {}
}

} // namespace Kernel
