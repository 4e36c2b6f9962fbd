/*
 * Starts a program as a child process, feeds and drains its streams, and turns its end into an
 * exit code. ExecImage prepares arguments and environment before the fork, so the child only wires
 * up its streams and calls Exec. Run and RunWithClosedOutput do everything in one call; Background
 * and TerminalSession keep the child between calls, and their Pump methods collect what has
 * arrived. A descriptor of -1 means closed, a pid of -1 already reaped. Output is read to its end
 * before the wait for the exit, or a child could block on a full pipe.
 */
#include "CliProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace CliTest {

namespace {

// Owns the strings that the two pointer arrays point into, so it has to stay where it was built
// and live until the exec.
struct ExecImage {
    std::vector<std::string> argumentCopies;
    std::vector<std::string> variables;
    std::vector<char*> argv;
    std::vector<char*> envp;

    ExecImage(const std::vector<std::string>& arguments, const Environment& environment) : argumentCopies(arguments)
    {
        // Inherited variables stay unless the test sets the same name. The equals sign is part of
        // the comparison: HOME replaces HOME=/root but not HOMEPAGE=x.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable(*entry);
            bool replaced = false;
            for (const auto& [name, value] : environment)
                replaced = replaced || variable.starts_with(name + "=");
            if (!replaced)
                variables.push_back(variable);
        }
        for (const auto& [name, value] : environment)
            variables.push_back(name + "=" + value);
        // Pointers are taken only after both string vectors are complete; a later push_back could
        // move the strings and leave the pointers dangling.
        for (std::string& argument : argumentCopies)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
    }

    [[noreturn]] void Exec()
    {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
};

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Makes one read, so it is called when poll has reported the descriptor. End of file and real
// errors close it and set the caller's variable to -1, which lets the caller's loop end; EINTR and
// EAGAIN leave it open for the next round.
void ReadAvailable(int& fd, std::string& into)
{
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        fd = -1;
    }
}

void KillAndReap(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Once reaped, the number may be given to another process, so it is forgotten here.
    pid = -1;
}

} // namespace

Result Run(const std::vector<std::string>& arguments, const std::string& input, const Environment& environment)
{
    ExecImage image(arguments, environment);
    // Close-on-exec keeps the pipe ends from leaking into the program; the copies that dup2 makes
    // do not have the flag. A leaked write end would hold back the end of file that the reader
    // waits for.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setsid();
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        image.Exec();
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    Result result;
    std::size_t written = 0;
    int inFd = in[1];
    int outFd = out[0];
    int errFd = err[0];
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    bool hung = false;
    // poll passes over negative descriptors, so closed streams can stay in the array. Two minutes
    // without any event count as a hang: the limit is on silence, not on the whole run.
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        const int ready = ::poll(fds, 3, 120000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            hung = true; // killed below
            break;
        }
        if (fds[0].revents != 0)
            ReadAvailable(outFd, result.out);
        if (fds[1].revents != 0)
            ReadAvailable(errFd, result.err);
        if (inFd >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // A child that ends without reading its input makes the write fail, as SIGPIPE is
            // ignored; the rest of the input is then dropped.
            if (n < 0 || written == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0)
            ::close(fd);
    if (hung)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.exitCode = hung ? -1 : ExitCode(status);
    return result;
}

int RunWithClosedOutput(const std::vector<std::string>& arguments, const std::string& input,
                        const Environment& environment)
{
    ExecImage image(arguments, environment);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    ::close(out[0]); // nobody reads
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // An ignored signal stays ignored across exec, and the parent may ignore SIGPIPE since an
    // earlier run. Back at its default, it kills a program that does not deal with it itself.
    if (pid == 0) {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        image.Exec();
    }
    ::close(in[0]);
    ::close(out[1]);
    ::signal(SIGPIPE, SIG_IGN);
    // No poll is needed here: the child's output has no reader, so there is nothing to drain in
    // the meantime.
    for (std::size_t written = 0; written < input.size();) {
        const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return ExitCode(status);
}

// --- Background

Background::Background(const std::vector<std::string>& arguments, const Environment& environment)
{
    ExecImage image(arguments, environment);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        image.Exec();
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
}

Background::~Background()
{
    KillAndReap(pid_);
    if (out_ >= 0)
        ::close(out_);
    if (err_ >= 0)
        ::close(err_);
}

void Background::Pump(int timeoutMs)
{
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0)
        return;
    if (fds[0].revents != 0)
        ReadAvailable(out_, result_.out);
    if (fds[1].revents != 0)
        ReadAvailable(err_, result_.err);
}

bool Background::WaitForOutput(const std::string& text, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // Searches all standard output collected so far, so text that came before the call counts too.
    while (result_.out.find(text) == std::string::npos) {
        if ((out_ < 0 && err_ < 0) || std::chrono::steady_clock::now() > end)
            return false;
        Pump(200);
    }
    return true;
}

void Background::Signal(int signal)
{
    if (pid_ > 0)
        ::kill(pid_, signal);
}

Result Background::Finish()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while ((out_ >= 0 || err_ >= 0) && std::chrono::steady_clock::now() < end)
        Pump(200);
    // Still open after 120 seconds in all: the child is killed, and what it wrote is returned with
    // exit code -1.
    if (out_ >= 0 || err_ >= 0) {
        KillAndReap(pid_);
        result_.exitCode = -1;
        return result_;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    result_.exitCode = ExitCode(status);
    return result_;
}

// --- TerminalSession

TerminalSession::TerminalSession(const std::vector<std::string>& arguments, const Environment& environment)
{
    ExecImage image(arguments, environment);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 100;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0)
        throw std::runtime_error("forkpty failed");
    if (pid_ == 0)
        image.Exec();
}

TerminalSession::~TerminalSession()
{
    KillAndReap(pid_);
    if (master_ >= 0)
        ::close(master_);
}

bool TerminalSession::Pump(int timeoutMs)
{
    if (master_ < 0)
        return false;
    pollfd fds{master_, POLLIN, 0};
    if (::poll(&fds, 1, timeoutMs) <= 0)
        return true;
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got > 0) {
        screen_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    if (got < 0 && errno == EINTR)
        return true;
    // EIO: the child closed its side of the terminal.
    ::close(master_);
    master_ = -1;
    return false;
}

bool TerminalSession::WaitFor(const std::string& text, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::size_t at = screen_.find(text, searchFrom_);
        if (at != std::string::npos) {
            // The next search begins behind this match, so one prompt on the screen cannot satisfy
            // two calls.
            searchFrom_ = at + text.size();
            return true;
        }
        // Pump returns false once the terminal is closed; the last search covers what it had read
        // until then.
        if (std::chrono::steady_clock::now() > end || !Pump(200))
            return screen_.find(text, searchFrom_) != std::string::npos;
    }
}

void TerminalSession::Type(const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(master_, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("write to the terminal failed");
        }
        written += static_cast<std::size_t>(n);
    }
}

int TerminalSession::Finish()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (master_ >= 0 && std::chrono::steady_clock::now() < end)
        Pump(200);
    if (master_ >= 0) {
        KillAndReap(pid_);
        return -1;
    }
    // The terminal closed: the exit follows at once.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    return ExitCode(status);
}

} // namespace CliTest
