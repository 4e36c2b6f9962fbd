/*
 * Turns each message into a single line and writes it to the journal, a log file or standard
 * error. The destination and the open file change together under one mutex, which is also held
 * while a line is written. A line the file does not take goes to standard error instead. The rest
 * recognises the journal's stream and formats times and users for log lines.
 */
#include "platform/kernel/ServiceLog.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace Kernel {

namespace {

enum class Destination { StandardError, Journal, File };

std::mutex g_logMutex;
Destination g_destination = Destination::StandardError; // g_logMutex
std::unique_ptr<LogFile> g_file;                        // g_logMutex

const char* LevelWord(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return "error";
    case LogLevel::Warning:
        return "warning";
    case LogLevel::Info:
        return "info";
    case LogLevel::Debug:
        return "debug";
    }
    // Reached only by a value outside the enumerators.
    return "info";
}

// The message as one line: leading and trailing line ends dropped, control characters escaped.
std::string OneLine(std::string_view text)
{
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters. As unsigned they pass unchanged, which keeps UTF-8 text readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            // Four characters and the terminating NUL, as in \x0A for a line feed.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", unsigned(byte));
            line += escaped;
        } else {
            line += c;
        }
    }
    return line;
}

void WriteStandardError(const std::string& text)
{
    std::string_view rest(text);
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        // A signal before anything was written only means trying again. A short write goes round
        // with the remainder, and any other failure drops the rest, as this is the last place a
        // message can go.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        rest.remove_prefix(std::size_t(written));
    }
}

} // namespace

bool StandardErrorIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat info {};
    // The variable alone proves nothing: a child inherits it even when its standard error was
    // redirected. Only the same device and inode show that the descriptor is still that stream.
    return ::fstat(STDERR_FILENO, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

void LogToJournal()
{
    std::lock_guard guard(g_logMutex);
    g_destination = Destination::Journal;
    g_file.reset();
}

void LogToStandardError()
{
    std::lock_guard guard(g_logMutex);
    g_destination = Destination::StandardError;
    g_file.reset();
}

bool LogToFile(const LogFile::Options& options, std::string& problem)
{
    // Opened before the lock is taken, so other threads go on logging to the old destination
    // meanwhile, and a failure has changed nothing.
    auto file = std::make_unique<LogFile>(options);
    if (!file->Open(problem))
        return false;
    std::lock_guard guard(g_logMutex);
    g_destination = Destination::File;
    g_file = std::move(file);
    return true;
}

std::string LogTimeStamp(std::chrono::system_clock::time_point time)
{
    const auto since = time.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // The part below the second: 1500 ms since the epoch gives 1 s and 500 here.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    // Minutes east of UTC. The sign is printed apart from the magnitude, since an offset of -30
    // minutes has 0 hours and would lose it: -12600 s becomes -210 minutes and prints as -03:30.
    const long offset = local.tm_gmtoff / 60;
    const long magnitude = offset < 0 ? -offset : offset;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s.%03d%c%02ld:%02ld", date, int(milliseconds), offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return stamp;
}

void LogMessageV(LogLevel level, const char* format, std::va_list args)
{
    std::va_list copy;
    // Measuring uses up an argument list, so it works on a copy and args stays fresh for the real
    // formatting below.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    std::vector<char> text(std::size_t(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    const std::string message = OneLine(std::string_view(text.data(), std::size_t(length)));

    // Taken only after formatting. It is held through the write, so that lines of two threads do
    // not mix and the file is not replaced while in use.
    std::lock_guard guard(g_logMutex);
    if (g_destination == Destination::Journal) {
        // The journal's priority prefix, "<N>" (built by appending: GCC 12 at -O3 warns falsely
        // about "<" + std::string).
        std::string line(1, '<');
        line.append(std::to_string(int(level))).append(1, '>').append(message).append(1, '\n');
        WriteStandardError(line);
        return;
    }
    const std::string line = LogTimeStamp(std::chrono::system_clock::now()) + " " + LevelWord(level) + ": " + message;
    // A failed write to the file falls through to standard error, so the message is not lost with
    // it.
    if (g_destination == Destination::File && g_file && g_file->WriteLine(line))
        return;
    WriteStandardError(line + "\n");
}

void LogMessage(LogLevel level, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    LogMessageV(level, format, args);
    va_end(args);
}

std::string DescribeUser(std::uint32_t uid)
{
    std::string text = "uid " + std::to_string(uid);
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(1024);
    int error;
    // ERANGE means the entry did not fit: the buffer doubles from 1024 bytes until it reaches 1
    // MiB. After that, as after any other error, the text keeps the bare number.
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // The name points into buffer, so it is copied before that goes out of scope.
    if (error == 0 && found)
        text += std::string(" (") + entry.pw_name + ")";
    return text;
}

} // namespace Kernel
