// Running tollgate-cli as a process: with a given standard input and environment, with a
// pseudo-terminal as its controlling terminal, or in the background while the test watches its
// output. Every child runs in a session of its own, so that it has no controlling terminal
// unless the test gives it one.
#pragma once
#include <chrono>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace CliTest {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Result {
    int exitCode = -1; // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs the program to its end with `input` as its whole standard input.
Result Run(const std::vector<std::string>& arguments, const std::string& input, const Environment& environment);

// Runs the program to its end with standard output and error going into pipes that nobody reads:
// their read ends are closed before it starts, as when the reader of a pipeline went away.
// Returns the exit code (-1 when it did not exit normally, for instance killed by SIGPIPE).
int RunWithClosedOutput(const std::vector<std::string>& arguments, const std::string& input,
                        const Environment& environment);

// A process whose standard output and error are read while it runs (standard input is empty).
class Background {
public:
    Background(const std::vector<std::string>& arguments, const Environment& environment);
    ~Background(); // kills a process that still runs
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Reads output until it contains `text` or the time runs out; true when it appeared.
    bool WaitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
    void Signal(int signal);
    // Reads the rest of the output and waits for the exit.
    Result Finish();

private:
    void Pump(int timeoutMs);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    Result result_;
};

// A process on a pseudo-terminal: its standard streams and /dev/tty are the terminal.
class TerminalSession {
public:
    TerminalSession(const std::vector<std::string>& arguments, const Environment& environment);
    ~TerminalSession();
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Reads the screen output until it contains `text` (counted from the last call) or the time
    // runs out; true when it appeared.
    bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
    // Types text (a line ends with "\n").
    void Type(const std::string& text);
    // Reads the rest of the output and waits for the exit; returns the exit status.
    int Finish();
    // Everything the terminal showed.
    const std::string& Screen() const { return screen_; }

private:
    bool Pump(int timeoutMs);

    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
    std::size_t searchFrom_ = 0;
};

} // namespace CliTest
