/*
 * Turns a small key = value text into a DaemonSettings, refusing it at the first line it cannot
 * accept. Loading opens the folder, then the file in it, checks the open file's type, owner, mode
 * and size, and hands its text to the parser. The parser writes into the caller's struct as it
 * goes: fields without a line keep their value, and after a false return earlier lines may already
 * be applied.
 */
#include "driver/DaemonSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "base/DurationText.h"
#include "platform/system/ScopedFd.h"
#include "platform/system/SystemRoot.h"

namespace Quillon {

namespace {

// Larger than any settings file needs: a bigger one is refused, not read in part.
constexpr std::size_t MAX_SETTINGS_SIZE = 64 * 1024;

std::string_view Trim(std::string_view text)
{
    // '\r' counts as blank, so a file with CRLF line ends parses like one with plain newlines.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The match is exact and case-sensitive: "Yes" gives nullopt, which the parser reports instead of
// taking it as no.
std::optional<bool> ParseYesNo(std::string_view value)
{
    if (value == "yes")
        return true;
    if (value == "no")
        return false;
    return std::nullopt;
}

} // namespace

bool ParseDaemonSettings(std::string_view text, DaemonSettings& settings, std::string& problem)
{
    std::set<std::string, std::less<>> seen;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // Without a newline the rest is the last line and the loop ends. For "a=1\nb", end is 3,
        // four characters go and "b" remains.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            problem = where + "\"" + std::string(line) + "\" is not of the form key = value";
            return false;
        }
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        // Stays null only for auto-dismount-idle, which sends that key past the yes/no branch to
        // the duration.
        bool* flag = nullptr;
        if (key == "dismount-before-suspend")
            flag = &settings.dismountBeforeSuspend;
        else if (key == "dismount-at-logout")
            flag = &settings.dismountAtLogout;
        else if (key == "force-dismount-before-suspend")
            flag = &settings.forceDismountBeforeSuspend;
        else if (key != "auto-dismount-idle") {
            problem = where + "unknown key \"" + std::string(key) + "\"";
            return false;
        }
        // insert reports false for a key already there, so a repeat is refused even with the same
        // value.
        if (!seen.insert(std::string(key)).second) {
            problem = where + "\"" + std::string(key) + "\" is set twice";
            return false;
        }
        if (flag) {
            const std::optional<bool> yes = ParseYesNo(value);
            if (!yes) {
                problem = where + std::string(key) + ": \"" + std::string(value) + "\" is not yes or no";
                return false;
            }
            *flag = *yes;
            continue;
        }
        const std::optional<std::uint32_t> seconds = Base::ParseDuration(value);
        if (!seconds) {
            problem = where + std::string(key) + ": \"" + std::string(value) +
                      "\" is not a duration (such as 90s, 15m, 2h, a number of seconds, or never)";
            return false;
        }
        settings.autoDismountIdle = *seconds;
    }
    return true;
}

bool LoadDaemonSettings(const std::filesystem::path& root, DaemonSettings& settings, std::string& problem)
{
    const std::filesystem::path shown = root / DAEMON_SETTINGS_FOLDER / DAEMON_SETTINGS_NAME;
    Platform::StateFolder folder(root, DAEMON_SETTINGS_FOLDER, false, problem);
    if (!folder) {
        // Only ENOENT with problem still empty means there are no settings; any text in problem is
        // kept and makes the load fail.
        if (errno == ENOENT && problem.empty())
            return true; // no settings: the defaults
        if (problem.empty())
            problem = (root / DAEMON_SETTINGS_FOLDER).string() + ": " + std::strerror(errno);
        return false;
    }
    // Opening relative to the folder's descriptor stays in that folder even if its path changes
    // meanwhile. O_NOFOLLOW makes a symbolic link fail with ELOOP, which the message below names.
    const Platform::ScopedFd file(
        ::openat(folder.Fd(), std::string(DAEMON_SETTINGS_NAME).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) {
        if (errno == ENOENT)
            return true;
        problem = shown.string() + (errno == ELOOP ? ": a symbolic link" : ": " + std::string(std::strerror(errno)));
        return false;
    }
    struct stat info {};
    // fstat asks the open descriptor, not the path, so these checks apply to the very file that is
    // read.
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = shown.string() + ": not a regular file";
        return false;
    }
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        problem = shown.string() + ": owned by user " + std::to_string(info.st_uid) + ", not by root";
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = shown.string() + ": writable by others";
        return false;
    }
    // A file of exactly 65536 bytes still passes. The check comes first because the size decides
    // the allocation below.
    if (info.st_size > off_t(MAX_SETTINGS_SIZE)) {
        problem = shown.string() + ": larger than " + std::to_string(MAX_SETTINGS_SIZE) + " bytes";
        return false;
    }
    std::string text(std::size_t(info.st_size), '\0');
    std::size_t done = 0;
    // read may return less than asked, so each round continues at done; an interrupted call is
    // repeated.
    while (done < text.size()) {
        const ssize_t got = ::read(file.Get(), text.data() + done, text.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    // Drops the zero filler left over if the file became shorter after fstat.
    text.resize(done);
    if (!ParseDaemonSettings(text, settings, problem)) {
        problem = shown.string() + " " + problem;
        return false;
    }
    return true;
}

} // namespace Quillon
