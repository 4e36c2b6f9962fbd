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
int OpenAboveRoot(const std::string& top, std::string& name, std::string& problem)
{
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::filesystem::path shown = "/";
    std::size_t start = 1;
    name.clear();
    while (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !(problem = DistrustAbove(shown, info)).empty()) {
            ::close(fd);
            errno = EPERM;
            return -1;
        }
        const std::size_t slash = top.find('/', start);
        if (slash == std::string::npos) {
            name = top.substr(start);
            return fd;
        }
        const std::string component = top.substr(start, slash - start);
        start = slash + 1;
        shown /= component;
        const int next = ::openat(fd, component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            problem = shown.string() + ": " + std::strerror(error);
            errno = error;
            return -1;
        }
        fd = next;
        struct stat kind {};
        if (::fstat(fd, &kind) == 0 && S_ISLNK(kind.st_mode)) {
            problem = shown.string() + ": a symbolic link";
            ::close(fd);
            errno = EPERM;
            return -1;
        }
    }
    return fd;
}

// Opens name inside folder without following it when it is a symbolic link, and checks it.
// -1 with errno ENOENT and no problem when it does not exist.
int OpenChecked(int folder, const char* name, const std::filesystem::path& shown, std::string& problem)
{
    const int fd = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            problem = shown.string() + ": " + std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        problem = shown.string() + ": " + std::strerror(error);
        ::close(fd);
        errno = error;
        return -1;
    }
    problem = Distrust(shown, info);
    if (!problem.empty() || !S_ISDIR(info.st_mode)) {
        // Something else than a folder leads nowhere: it fails the caller, without a reason.
        ::close(fd);
        errno = problem.empty() ? ENOTDIR : EPERM;
        return -1;
    }
    return fd;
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

std::filesystem::path SystemPath(std::string_view relative)
{
    return SystemRoot() / relative;
}

int OpenStateFolder(const std::filesystem::path& root, std::string_view relative, bool create, std::string& problem)
{
    problem.clear();
    // Without a trailing slash, which would make the kernel follow a root that is a link.
    std::string top = root.lexically_normal().string();
    while (top.size() > 1 && top.back() == '/')
        top.pop_back();
    std::filesystem::path shown = top;
    std::string last;
    const int above = OpenAboveRoot(top, last, problem);
    if (above < 0)
        return -1;
    int fd = last.empty() ? ::openat(above, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                          : OpenOrMake(above, last.c_str(), shown, create, problem);
    const int opened = errno;
    ::close(above);
    errno = opened;
    while (fd >= 0 && !relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string name(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        if (name.empty())
            continue;
        shown /= name;
        const int next = OpenOrMake(fd, name.c_str(), shown, create, problem);
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

std::string CheckStateTree(const std::filesystem::path& root)
{
    std::string problem;
    for (const std::string_view folder : StateFolders) {
        const int fd = OpenStateFolder(root, folder, false, problem);
        if (fd >= 0)
            ::close(fd);
        else if (!problem.empty())
            return problem;
    }
    return {};
}

StateFolder::~StateFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::filesystem::path StateFolder::Path() const
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(m_fd), error);
}

std::vector<StateFolder::Entry> StateFolder::Entries() const
{
    std::vector<Entry> entries;
    const int listing = m_fd >= 0 ? ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (folder == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return entries;
    }
    while (const dirent* item = ::readdir(folder)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        Entry entry{item->d_name};
        struct stat info {};
        if (::fstatat(m_fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            entry.mode = info.st_mode;
        else
            entry.error = errno;
        entries.push_back(std::move(entry));
    }
    ::closedir(folder);
    return entries;
}

} // namespace Platform
