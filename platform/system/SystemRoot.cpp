#include "platform/system/SystemRoot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace Platform {

namespace {

// Why a folder of the state cannot be trusted, empty when it can.
std::string Distrust(const std::filesystem::path& shown, const struct stat& info)
{
    const std::string path = shown.string();
    if (S_ISLNK(info.st_mode))
        return path + ": a symbolic link";
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return path + ": owned by user " + std::to_string(info.st_uid) + ", not by root";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return path + ": writable by others (mode " + mode + ")";
    }
    return {};
}

// Why a folder above the root cannot be trusted, empty when it can: it must be a real folder owned
// by root (or the process's own user) that nobody else may change, or a sticky one (as /tmp) whose
// entries only their owners may replace; the folder below it is checked in turn.
std::string DistrustAbove(const std::filesystem::path& shown, const struct stat& info)
{
    if ((info.st_mode & S_ISVTX) != 0 && S_ISDIR(info.st_mode)) {
        struct stat unwritable = info;
        unwritable.st_mode &= ~mode_t(S_IWGRP | S_IWOTH);
        return Distrust(shown, unwritable);
    }
    return Distrust(shown, info);
}

// The folder holding the root, opened from "/" one component at a time without following links,
// each folder on the way checked; name is set to the root's own last component ("" for "/").
// The descriptor returned is the caller's to close.
int OpenAboveRoot(const std::string& top, std::string& name, std::string& problem)
{
    ScopedFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::filesystem::path shown = "/";
    std::size_t start = 1;
    name.clear();
    while (fd.Get() >= 0) {
        struct stat info {};
        if (::fstat(fd.Get(), &info) != 0 || !(problem = DistrustAbove(shown, info)).empty()) {
            errno = EPERM;
            return -1;
        }
        const std::size_t slash = top.find('/', start);
        if (slash == std::string::npos) {
            name = top.substr(start);
            return fd.Release();
        }
        const std::string component = top.substr(start, slash - start);
        start = slash + 1;
        shown /= component;
        fd = ScopedFd(::openat(fd.Get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)); // errno kept
        if (fd.Get() < 0) {
            problem = shown.string() + ": " + std::strerror(errno);
            return -1;
        }
        struct stat kind {};
        if (::fstat(fd.Get(), &kind) == 0 && S_ISLNK(kind.st_mode)) {
            problem = shown.string() + ": a symbolic link";
            errno = EPERM;
            return -1;
        }
    }
    return -1;
}

// Opens name inside folder without following it when it is a symbolic link, and checks it.
// -1 with errno ENOENT and no problem when it does not exist. The descriptor returned is the
// caller's to close.
int OpenChecked(int folder, const char* name, const std::filesystem::path& shown, std::string& problem)
{
    ScopedFd fd(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno != ENOENT)
            problem = shown.string() + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        const int error = errno;
        problem = shown.string() + ": " + std::strerror(error);
        errno = error;
        return -1;
    }
    problem = Distrust(shown, info);
    if (!problem.empty() || !S_ISDIR(info.st_mode)) {
        // Something else than a folder leads nowhere: it fails the caller, without a reason.
        errno = problem.empty() ? ENOTDIR : EPERM;
        return -1;
    }
    return fd.Release();
}

// OpenChecked, making the folder first when it is missing and create is set.
int OpenOrMake(int folder, const char* name, const std::filesystem::path& shown, bool create, std::string& problem)
{
    int fd = OpenChecked(folder, name, shown, problem);
    if (fd >= 0 || errno != ENOENT || !create)
        return fd;
    if (::mkdirat(folder, name, 0755) != 0 && errno != EEXIST) {
        const int error = errno;
        problem = shown.string() + ": " + std::strerror(error);
        errno = error;
        return -1;
    }
    // Checked again: whoever made it, it has to pass like any other.
    fd = OpenChecked(folder, name, shown, problem);
    if (fd < 0 && problem.empty())
        problem = shown.string() + ": " + std::strerror(errno);
    return fd;
}

} // namespace

std::filesystem::path SystemRoot()
{
    const char* value = std::getenv("QUILLON_ROOT");
    if (value == nullptr || *value == '\0')
        return "/";
    std::filesystem::path root(value);
    if (root.is_relative()) {
        std::error_code error;
        std::filesystem::path absolute = std::filesystem::absolute(root, error);
        if (!error)
            root = std::move(absolute);
    }
    return root.lexically_normal();
}

std::filesystem::path SystemPath(std::string_view relative) { return SystemRoot() / relative; }

int OpenStateFolder(const std::filesystem::path& root, std::string_view relative, bool create, std::string& problem)
{
    problem.clear();
    // Without a trailing slash, which would make the kernel follow a root that is a link.
    std::string top = root.lexically_normal().string();
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    std::filesystem::path shown = top;
    std::string last;
    ScopedFd fd;
    {
        const ScopedFd above(OpenAboveRoot(top, last, problem));
        if (above.Get() < 0)
            return -1;
        fd.Reset(last.empty() ? ::openat(above.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                              : OpenOrMake(above.Get(), last.c_str(), shown, create, problem));
    } // closing the folder above keeps errno
    while (fd.Get() >= 0 && !relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        if (name.empty())
            continue;
        shown /= name;
        fd = ScopedFd(OpenOrMake(fd.Get(), name.c_str(), shown, create, problem)); // errno kept
    }
    return fd.Release(); // the caller's to close
}

std::string CheckStateTree(const std::filesystem::path& root)
{
    std::string problem;
    for (const std::string_view folder : StateFolders) {
        const ScopedFd fd(OpenStateFolder(root, folder, false, problem));
        if (fd.Get() < 0 && !problem.empty())
            return problem;
    }
    return {};
}

std::filesystem::path StateFolder::Path() const
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd_.Get()), error);
}

std::vector<StateFolder::Entry> StateFolder::Entries() const
{
    std::vector<Entry> entries;
    ScopedFd listing(fd_.Get() >= 0 ? ::openat(fd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    DIR* folder = listing.Get() >= 0 ? ::fdopendir(listing.Get()) : nullptr;
    if (folder == nullptr)
        return entries;
    listing.Release(); // the listing owns the descriptor now: closedir closes it
    while (const dirent* item = ::readdir(folder)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        Entry entry{item->d_name};
        struct stat info {};
        if (::fstatat(fd_.Get(), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            entry.mode = info.st_mode;
        else
            entry.error = errno;
        entries.push_back(std::move(entry));
    }
    ::closedir(folder);
    return entries;
}

} // namespace Platform
