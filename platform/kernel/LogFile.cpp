/*
 * Appends lines to a size-limited log file and shifts older files through numbered names. Open and
 * WriteLine take the mutex, and the Locked helpers rely on it being held because they replace the
 * shared descriptor. WriteLine refuses lines until an open has succeeded. First opening and
 * rotation end in the same step, which swaps in the new descriptor only after its checks pass.
 */
#include "platform/kernel/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/system/SystemRoot.h"

namespace Kernel {

namespace {

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take only part of the text, so the loop goes on with the rest.
        text.remove_prefix(std::size_t(written));
    }
    return true;
}

} // namespace

LogFile::LogFile(Options options) : options_(std::move(options)) {}

bool LogFile::Open(std::string& problem)
{
    std::lock_guard guard(mutex_);
    const Platform::StateFolder folder(options_.root, options_.folder, true, problem);
    return folder && OpenCurrentLocked(folder.Fd());
}

bool LogFile::OpenCurrentLocked(int folder)
{
    Platform::ScopedFd fd(::openat(folder, options_.name.c_str(),
                                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0640));
    if (fd.Get() < 0)
        return false;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode)) {
        // The successful fstat set no error, so the caller's errno is supplied here.
        errno = EINVAL;
        return false;
    }
    if (options_.takeStandardStreams && (::dup2(fd.Get(), STDOUT_FILENO) < 0 || ::dup2(fd.Get(), STDERR_FILENO) < 0))
        return false;
    fd_ = std::move(fd);
    return true;
}

bool LogFile::RotateLocked()
{
    std::string problem;
    const Platform::StateFolder folder(options_.root, options_.folder, false, problem);
    if (!folder)
        return false;
    const int dir = folder.Fd();
    auto rotated = [&](unsigned n) { return options_.name + "." + std::to_string(n); };
    if (options_.keep == 0) {
        ::unlinkat(dir, options_.name.c_str(), 0);
    } else {
        // The oldest kept file is replaced by the one before it, and so on down to the current one.
        for (unsigned n = options_.keep; n > 1; --n)
            ::renameat(dir, rotated(n - 1).c_str(), dir, rotated(n).c_str());
        // A current file that is already gone is no obstacle: a new one is begun anyway.
        if (::renameat(dir, options_.name.c_str(), dir, rotated(1).c_str()) != 0 && errno != ENOENT)
            return false;
    }
    // Until the new file is open, lines still go to the one just renamed.
    return OpenCurrentLocked(dir);
}

bool LogFile::WriteLine(std::string_view line)
{
    std::string text(line);
    text += '\n';
    std::lock_guard guard(mutex_);
    if (fd_.Get() < 0)
        return false;
    // An empty file is never rotated, so an overlong line cannot push out kept files for nothing.
    // With maxBytes 100 and 90 bytes present, 9 characters plus the line end still fit; 10 rotate.
    struct stat info {};
    if (::fstat(fd_.Get(), &info) == 0 && info.st_size > 0 &&
        std::uint64_t(info.st_size) + text.size() > options_.maxBytes)
        RotateLocked(); // a failed rotation keeps writing to the current file: no line is lost
    return WriteAll(fd_.Get(), text);
}

} // namespace Kernel
