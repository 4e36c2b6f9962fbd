/*
 * Identifies service processes by pid and start time, and keeps that pair in a pid file for each
 * service. The start time from ReadProcessStat tells a process from a later one that was given the
 * same pid. Writing and removing both go through a StateFolder descriptor, so each works within
 * the one folder it opened.
 */
#include "platform/system/ServicePidFile.h"

#include "platform/system/ScopedFd.h"
#include "platform/system/SystemRoot.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace Platform {

std::optional<ProcessStat> ReadProcessStat(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    char buffer[1024];
    ssize_t got = -1;
    {
        const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.Get() < 0)
            return std::nullopt;
        got = ::read(fd.Get(), buffer, sizeof(buffer) - 1);
    }
    if (got <= 0)
        return std::nullopt;
    // The command name may hold spaces and parentheses: the fields are counted from the last ')'.
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    // For "42 (a) b) S 1 ..." the first ')' would cut inside the name; the last one leaves " S 1
    // ...", which starts at the state.
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    // After ")": field 3 (state) is the first, field 22 (start time) the twentieth.
    std::string_view rest = text.substr(close + 1);
    ProcessStat stat;
    for (int field = 3; field <= 22; ++field) {
        const std::size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos)
            return std::nullopt;
        rest = rest.substr(begin);
        // find returns npos when no space follows, and min turns that into the end of the text. A
        // text that runs out before field 22 gives no result.
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view value = rest.substr(0, end);
        if (field == 3)
            stat.state = value.empty() ? '?' : value.front();
        if (field == 22) {
            const auto [p, error] = std::from_chars(value.data(), value.data() + value.size(), stat.startTime);
            if (error != std::errc{})
                return std::nullopt;
        }
        rest = rest.substr(end);
    }
    return stat;
}

bool WriteServicePidFile(const std::filesystem::path& root, std::string_view name, pid_t pid, std::uint64_t startTime)
{
    std::string problem;
    const StateFolder folder(root, ServicePidFolder, true, problem);
    if (!folder)
        return false;
    const std::string file = std::string(name) + ".pid";
    const std::string aside = file + ".new";
    ::unlinkat(folder.Fd(), aside.c_str(), 0);
    // The file is written under a second name and renamed, so a reader of the pid file sees the
    // old content or the new, not a part of it. O_EXCL requires the unlink of any leftover above.
    ScopedFd fd(::openat(folder.Fd(), aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.Get() < 0)
        return false;
    const std::string text = std::to_string(pid) + " " + std::to_string(startTime) + "\n";
    if (::write(fd.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        if (errno == 0)
            errno = EIO;
        const int saved = errno;
        ::unlinkat(folder.Fd(), aside.c_str(), 0);
        errno = saved;
        return false;
    }
    fd.Reset();
    if (::renameat(folder.Fd(), aside.c_str(), folder.Fd(), file.c_str()) != 0) {
        const int saved = errno;
        ::unlinkat(folder.Fd(), aside.c_str(), 0);
        errno = saved;
        return false;
    }
    return true;
}

// Removes the pid file only if it still names pid, so a process that ends late does not delete the
// file of its successor. errno is restored whatever happens, which lets callers use this while
// reporting another failure.
void RemoveServicePidFile(const std::filesystem::path& root, std::string_view name, pid_t pid)
{
    const int saved = errno;
    std::string problem;
    const StateFolder folder(root, ServicePidFolder, false, problem);
    const std::string file = std::string(name) + ".pid";
    char buffer[64];
    ssize_t got = -1;
    if (folder) {
        const ScopedFd fd(::openat(folder.Fd(), file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (fd.Get() >= 0)
            got = ::read(fd.Get(), buffer, sizeof buffer);
    }
    // Stays 0 when the file is missing or unreadable, and so matches no service's pid. from_chars
    // stops at the space: "4312 98765" gives 4312.
    pid_t recorded = 0;
    if (got > 0)
        std::from_chars(buffer, buffer + got, recorded);
    if (recorded == pid)
        ::unlinkat(folder.Fd(), file.c_str(), 0);
    errno = saved;
}

} // namespace Platform
