// Reading passwords for tollgate-cli: from the terminal without echo, or one line of standard
// input (--password-stdin). The text goes straight from the file descriptor into a block of the
// locked heap, one byte at a time, so that no stdio or string buffer ever holds it; every block
// is zeroed when it is released, on every path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>
#include <signal.h>

#include "crypto/PasswordBuffer.h"
#include "crypto/SecureHeap.h"

// Longest password accepted, in bytes of UTF-8 text.
inline constexpr std::size_t MAX_PASSWORD_BYTES = 512;

// The user interrupted a prompt or a running operation (Ctrl-C, hang-up, termination).
class Cancelled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A secret text held in the locked heap.
class SecretText {
public:
    SecretText() = default;
    // Throws std::bad_alloc when the heap has no room.
    explicit SecretText(std::size_t capacity);

    SecretText(SecretText&&) noexcept = default;
    SecretText& operator=(SecretText&&) noexcept = default;

    std::uint8_t* data() const noexcept { return block_.data(); }
    const char* chars() const noexcept { return reinterpret_cast<const char*>(block_.data()); }
    std::size_t length() const noexcept { return length_; }
    std::size_t capacity() const noexcept { return block_.size(); }
    void SetLength(std::size_t length) noexcept { length_ = length; }
    bool SameAs(const SecretText& other) const noexcept;

private:
    Tessel::SecureBlock block_;
    std::size_t length_ = 0;
};

class PasswordPrompt {
public:
    // fromStdin: read lines of standard input; otherwise the controlling terminal (/dev/tty).
    explicit PasswordPrompt(bool fromStdin);
    ~PasswordPrompt();
    PasswordPrompt(const PasswordPrompt&) = delete;
    PasswordPrompt& operator=(const PasswordPrompt&) = delete;

    // True when the passwords are typed at a terminal (prompts, confirmation, questions).
    bool Interactive() const noexcept { return !fromStdin_; }

    // One password. Throws std::runtime_error when there is no terminal or no line on standard
    // input, when the text is longer than MAX_PASSWORD_BYTES, and Cancelled on an interrupt.
    SecretText Read(const char* prompt);
    // A new password: on a terminal it is asked twice and both must match ("Passwords does not
    // match"); from standard input it is one line.
    SecretText ReadNew(const char* prompt, const char* confirmPrompt);
    // A yes/no question on the terminal; true only for an answer of y or yes. Without a terminal
    // (standard input mode) the answer is yes.
    bool Ask(const char* question);
    // A question at the terminal that only the exact word answers yes (YES before an overwrite).
    bool Confirm(const char* question, std::string_view word);
    // Whether this process has a terminal to ask on.
    static bool TerminalAvailable();

private:
    int Terminal();
    SecretText ReadLine(int fd, bool hideInput, const char* prompt);

    bool fromStdin_;
    int terminal_ = -1;
};

// The password bytes P of one operation from the key files and a typed text: the text is turned
// into the system's 8-bit code page in a locked block, then the core builds P. A text the code
// page cannot carry whole is still converted, each such character becoming '?', since an
// existing image may have been sealed that way; a warning says so on standard error.
Tessel::PasswordBuffer MakePasswordBuffer(const std::vector<std::filesystem::path>& keyFiles, const SecretText& text);

// A new password must reach the code page whole. Throws std::runtime_error with a message that
// names no character of it when the code page cannot represent the text.
void RequireRepresentablePassword(const SecretText& text);

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT only note the interrupt (interrupted reads
// are not restarted), so that the code in its scope can stop cleanly: restore the terminal, wipe
// its secrets and return. The previous handlers come back when it goes. Scopes may nest.
class InterruptScope {
public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // True once one of those signals arrived in this run.
    static bool Interrupted() noexcept;
    // The first of them that arrived; 0 before any.
    static int Signal() noexcept;

private:
    struct sigaction previous_[4];
};
