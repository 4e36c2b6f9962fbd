/*
 * Reads passwords and answers byte by byte into locked memory, and turns a typed password into the
 * bytes the crypto core takes. The public calls of PasswordPrompt all go through ReadLine, which
 * hides the echo where asked, waits for input and watches for interrupts. The signal handler
 * shares a flag, a signal number and a pipe with the waiting code. They belong to the whole
 * process and are not reset, so after one interrupt every later read throws Cancelled.
 */
#include "manager/cli/PasswordPrompt.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

#include "base/SecureZero.h"
#include "platform/system/CodePage.h"

namespace {

// Never set back to 0, so an interrupt between two prompts also cancels the second.
volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t interruptSignal = 0;
// Written to by the handler, so that a wait for input also ends on an interrupt that arrives
// just before it begins, or on another thread.
int interruptPipe[2] = {-1, -1};

// InterruptScope::previous_ has one slot for each entry, so a signal added here needs a larger
// array in the header.
constexpr std::array<int, 4> InterruptSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void NoteInterrupt(int signal)
{
    // The handler may run between a failed call and the code that reads its errno, so the value is
    // put back at the end.
    const int savedErrno = errno;
    // Keeps the first signal; later ones do not replace it.
    if (!interrupted)
        interruptSignal = signal;
    interrupted = 1;
    if (interruptPipe[1] >= 0) {
        const char byte = 1;
        // The pipe does not block, so a full one cannot hang the handler. The result is ignored
        // because the flag is already set.
        [[maybe_unused]] const ssize_t written = ::write(interruptPipe[1], &byte, 1);
    }
    errno = savedErrno;
}

// Waits until fd has input; false when an interrupt came first.
bool WaitForInput(int fd)
{
    for (;;) {
        if (interrupted)
            return false;
        // The flag test alone would miss a signal that lands just before poll. The byte in the
        // pipe is never read out, so poll then returns at once.
        pollfd fds[2] = {{fd, POLLIN, 0}, {interruptPipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, interruptPipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (interrupted)
            return false;
        return true; // input, end of input or an error: the read tells which
    }
}

void WriteAll(int fd, const char* text, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // Only prompts and line ends are written this way, so a failed write is dropped and
            // the read goes on.
            return;
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

void WriteText(int fd, const char* text) { WriteAll(fd, text, std::strlen(text)); }

// Turns the echo of a terminal off for its lifetime (the line discipline stays canonical, so
// the user can still erase and the line ends with Enter).
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd)
    {
        if (::tcgetattr(fd_, &saved_) != 0)
            return;
        termios quiet = saved_;
        // ECHONL is cleared too, since it would echo the Enter even with ECHO off, and ReadLine
        // writes that line end itself.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        // TCSAFLUSH drops input typed before the echo went off. active_ stays false if either call
        // fails, so the destructor restores only settings that were really saved and changed.
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (active_)
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

} // namespace

// --- InterruptScope

InterruptScope::InterruptScope()
{
    // Made once, before the handlers are installed, and kept open for later scopes.
    if (interruptPipe[0] < 0 && ::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        interruptPipe[0] = interruptPipe[1] = -1; // then only the flag and EINTR tell
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocked read returns EINTR
    for (std::size_t i = 0; i < InterruptSignals.size(); ++i)
        ::sigaction(InterruptSignals[i], &action, &previous_[i]);
}

InterruptScope::~InterruptScope()
{
    // In nested scopes the inner one puts back the outer one's handler, so they must end in
    // reverse order, as local objects do.
    for (std::size_t i = 0; i < InterruptSignals.size(); ++i)
        ::sigaction(InterruptSignals[i], &previous_[i], nullptr);
}

bool InterruptScope::Interrupted() noexcept { return interrupted != 0; }

int InterruptScope::Signal() noexcept { return interruptSignal; }

// --- SecretText

SecretText::SecretText(std::size_t capacity) : block_(Tessel::GetSecureHeap(), capacity == 0 ? 1 : capacity)
{
    // A capacity of 0 was raised to 1 above, so an empty password still gets a block, and a
    // missing block means the heap had no room.
    if (!block_)
        throw std::bad_alloc();
}

bool SecretText::SameAs(const SecretText& other) const noexcept
{
    // The length test keeps memcmp away from the null data of two empty texts.
    return length_ == other.length_ && (length_ == 0 || std::memcmp(data(), other.data(), length_) == 0);
}

// --- PasswordPrompt

PasswordPrompt::PasswordPrompt(bool fromStdin) : fromStdin_(fromStdin) {}

PasswordPrompt::~PasswordPrompt()
{
    if (terminal_ >= 0)
        ::close(terminal_);
}

int PasswordPrompt::Terminal()
{
    // Opened on first use and kept until the destructor. /dev/tty reaches the user even when the
    // standard streams are redirected.
    if (terminal_ < 0) {
        terminal_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0)
            throw std::runtime_error("No terminal to read the password from; use --password-stdin");
    }
    return terminal_;
}

SecretText PasswordPrompt::ReadLine(int fd, bool hideInput, const char* prompt)
{
    // Declared first and so destroyed last: the echo is restored while signals are still only
    // noted.
    InterruptScope interrupts;
    SecretText text(MAX_PASSWORD_BYTES);
    bool tooLong = false;
    bool sawByte = false;
    bool sawLineEnd = false;
    {
        const bool terminal = ::isatty(fd) == 1;
        std::optional<EchoOff> echoOff;
        if (terminal && hideInput)
            echoOff.emplace(fd);
        if (prompt != nullptr)
            WriteText(fd, prompt);
        std::size_t length = 0;
        for (;;) {
            unsigned char byte = 0;
            // One byte at a time, so nothing after the line end is consumed and the next call
            // finds the next line of standard input.
            const ssize_t got = WaitForInput(fd) ? ::read(fd, &byte, 1) : -1;
            if (got < 0 && errno == EINTR && !InterruptScope::Interrupted())
                continue;
            // An interrupt wins even when a byte has just been read; that byte is wiped and not
            // stored.
            if (got < 0 || InterruptScope::Interrupted()) {
                // Saved before WriteText, which may change errno.
                const int readError = errno;
                Base::SecureZeroObject(byte);
                if (terminal && hideInput)
                    WriteText(fd, "\n");
                if (InterruptScope::Interrupted())
                    throw Cancelled("Cancelled");
                throw std::runtime_error(std::string("Unable to read the password: ") + std::strerror(readError));
            }
            // End of input also ends the line, so a last line without a newline is accepted.
            if (got == 0)
                break;
            sawByte = true;
            if (byte == '\n') {
                sawLineEnd = true;
                break;
            }
            if (length < text.capacity())
                text.data()[length++] = byte;
            else
                tooLong = true; // read on to the line end, so that the rest is not left for the next read
            Base::SecureZeroObject(byte);
        }
        // Drops the CR of a CRLF line end: "abc\r\n" is stored as 4 bytes and cut to 3. Without a
        // newline after it, a CR stays part of the password.
        if (length > 0 && text.data()[length - 1] == '\r' && sawLineEnd)
            text.data()[--length] = 0;
        text.SetLength(length);
        if (terminal && hideInput)
            WriteText(fd, "\n"); // the Enter the user typed was not echoed
    }
    // Only end of input before any byte is an error. A bare Enter counts as a byte and gives an
    // empty text.
    if (!sawByte)
        throw std::runtime_error(fromStdin_ ? "No password on standard input" : "No password was typed");
    if (tooLong)
        throw std::runtime_error("The password is longer than " + std::to_string(MAX_PASSWORD_BYTES) + " bytes");
    return text;
}

SecretText PasswordPrompt::Read(const char* prompt)
{
    // The echo is hidden here too, which matters when standard input is itself a terminal; for a
    // pipe, ReadLine leaves it out.
    if (fromStdin_)
        return ReadLine(STDIN_FILENO, true, nullptr);
    return ReadLine(Terminal(), true, prompt);
}

SecretText PasswordPrompt::ReadNew(const char* prompt, const char* confirmPrompt)
{
    SecretText first = Read(prompt);
    if (fromStdin_)
        return first;
    const SecretText second = Read(confirmPrompt);
    if (!first.SameAs(second))
        throw std::runtime_error("Passwords does not match");
    return first;
}

bool PasswordPrompt::Ask(const char* question)
{
    // Answers yes without reading, so no line meant as a password is used up.
    if (fromStdin_)
        return true;
    const int fd = Terminal();
    const SecretText answer = ReadLine(fd, false, question);
    const std::string_view text(answer.chars(), answer.length());
    return text == "y" || text == "Y" || text == "yes" || text == "Yes" || text == "YES";
}

bool PasswordPrompt::Confirm(const char* question, std::string_view word)
{
    // Unlike Ask, this goes to the terminal in standard input mode too, and throws when there is
    // none. TerminalAvailable lets a caller find out first.
    const SecretText answer = ReadLine(Terminal(), false, question);
    return std::string_view(answer.chars(), answer.length()) == word;
}

bool PasswordPrompt::TerminalAvailable()
{
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

namespace {

constexpr char NotInCodePage[] = "holds characters that the Windows-1252 code page cannot represent";

} // namespace

void RequireRepresentablePassword(const SecretText& text)
{
    // For new passwords this is an error, while MakePasswordBuffer only warns, so that images
    // sealed with such a password still open.
    if (!Platform::IsAnsiRepresentable(text.chars(), text.length()))
        throw std::runtime_error(std::string("The password ") + NotInCodePage +
                                 "; each would become '?'. Use the letters, digits and signs of that code page");
}

Tessel::PasswordBuffer MakePasswordBuffer(const std::vector<std::filesystem::path>& keyFiles, const SecretText& text)
{
    if (!Platform::IsAnsiRepresentable(text.chars(), text.length()))
        std::fprintf(stderr,
                     "Warning: the password %s; each is taken as '?', as when such a password sealed an image\n",
                     NotInCodePage);
    // Windows-1252 never takes more bytes than the UTF-8 text it comes from.
    SecretText ansi(text.length());
    // "é" takes two bytes in UTF-8 and one here, so the result may be shorter than the block and
    // its length is set from the return value.
    const std::size_t length = Platform::Utf8ToAnsi(text.chars(), text.length(), ansi.data(), ansi.capacity());
    ansi.SetLength(length);
    return Tessel::PasswordBuffer(keyFiles, ansi.data(), static_cast<std::uint32_t>(ansi.length()));
}
