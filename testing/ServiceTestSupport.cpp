/*
 * Runs programs against a private root folder and clears away what they leave behind. ScopedRoot
 * puts the root into this process's environment, which RunProcess copies for the child, so the
 * scope must be open when the program is started unless the options set the variable themselves.
 * TempRoot adopts orphaned daemons, and its destructor finds them through their pid files, kills
 * them, detaches leftover mounts and reaps children before its folder member deletes the tree.
 * ProcessGone serves both as a query and as the step that reaps a killed child.
 */
#include "testing/ServiceTestSupport.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ServiceTest {

bool IsRoot() { return geteuid() == 0; }

namespace {

// Process file descriptors, through the system calls themselves (the C library's header lacks
// C linkage in some versions).
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int signal)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// A pid of 0, which ReadPid gives for a missing or unreadable file, is skipped. The pidfd keeps
// naming the same process even if its number is reused, so the signal and the wait concern one
// process. It becomes readable when the process ends; the wait is limited to 10 seconds, and
// ProcessGone then reaps the zombie if it is a child.
void KillAndWait(pid_t pid)
{
    if (pid <= 0)
        return;
    const int pidfd = PidfdOpen(pid);
    if (pidfd < 0)
        return;
    PidfdSendSignal(pidfd, SIGKILL);
    pollfd watched{pidfd, POLLIN, 0};
    poll(&watched, 1, 10000);
    close(pidfd);
    ProcessGone(pid);
}

// A missing folder sets the error code and yields no entries, so a root in which no service ever
// ran needs no special case.
void KillPidFiles(const std::filesystem::path& folder, const std::string& suffix)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() && name.ends_with(suffix))
            KillAndWait(ReadPid(entry.path()));
    }
}

} // namespace

TempRoot::TempRoot() : folder_("qsvc", "/tmp"), path_(folder_.Path())
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // mkdtemp creates the folder with mode 0700; 0755 lets programs run under another user id
    // reach the files below it.
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
    std::filesystem::create_directories(path_ / "test-service");
}

TempRoot::~TempRoot()
{
    KillPidFiles(path_ / "var/log/quillon", ".pid");
    KillPidFiles(path_ / "test-service", ".pid");
    // A disk file of a daemon that did not stop is a FUSE mount of its own.
    std::error_code entries;
    // The error-code forms keep a missing folder or a failed step from throwing in the destructor.
    // Mounts must go before the tree is removed, because a mount point cannot be deleted.
    for (std::filesystem::directory_iterator disk(path_ / "run/quillon/Device/QXVirtualDisks", entries), end;
         !entries && disk != end; disk.increment(entries))
        umount2(disk->path().c_str(), MNT_DETACH);
    // Stops at 0 (children still running) or -1 (none left). It takes the exit status of any
    // finished child, including one that other code still means to wait for.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {}
    // The tree goes with folder_.
}

ScopedRoot::ScopedRoot(const std::filesystem::path& root)
{
    // The value is copied because setenv may invalidate the pointer. previous_ stays empty when
    // the variable was not set, so the destructor can tell that from an empty value.
    if (const char* value = std::getenv("QUILLON_ROOT"))
        previous_ = value;
    setenv("QUILLON_ROOT", root.c_str(), 1);
}

ScopedRoot::~ScopedRoot()
{
    if (previous_)
        setenv("QUILLON_ROOT", previous_->c_str(), 1);
    else
        unsetenv("QUILLON_ROOT");
}

ProcessResult RunProcess(const std::vector<std::string>& arguments, const ProcessOptions& options)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        bool replaced = false;
        // The "=" belongs to the comparison: an override of PATH must not drop PATH_EXTRA.
        for (const auto& [name, value] : options.environment)
            replaced = replaced || variable.starts_with(name + "=");
        if (!replaced)
            environment.push_back(variable);
    }
    for (const auto& [name, value] : options.environment)
        environment.push_back(name + "=" + value);
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::vector<std::string> argumentCopies = arguments;
    for (std::string& argument : argumentCopies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Pointers are taken only once the vector is complete, as a later push_back could move the
    // strings.
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    int out[2];
    int err[2];
    // Close-on-exec keeps the pipe ends out of the program; the copies dup2 makes as 1 and 2 do
    // not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (!options.workingFolder.empty() && chdir(options.workingFolder.c_str()) != 0)
            _exit(126);
        // The group goes first, since after setuid to an ordinary user setgid would be refused.
        if (options.user && (setgid(*options.user) != 0 || setuid(*options.user) != 0))
            _exit(126);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, read would never report the end and the loop below would
    // not finish.
    close(out[1]);
    close(err[1]);
    ProcessResult result;
    // Both pipes are drained together, so a program that fills one cannot block while the other is
    // being read. The loop lasts until every holder of the write ends has closed them, including a
    // background process that inherited them.
    pollfd watched[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd < 0 || watched[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(watched[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(watched[i].fd);
                // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
                watched[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool ProcessGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text))
        return true;
    // The name in parentheses may itself contain ")", so the last one counts: in "42 (a) b) Z 1"
    // it is at index 8 and the state letter at 10.
    const std::size_t close = text.rfind(')');
    const bool zombie = close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
    if (zombie)
        waitpid(pid, nullptr, WNOHANG);
    return zombie;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

pid_t ReadPid(const std::filesystem::path& path)
{
    std::ifstream file(path);
    long pid = 0;
    if (!(file >> pid))
        return 0;
    return static_cast<pid_t>(pid);
}

} // namespace ServiceTest
