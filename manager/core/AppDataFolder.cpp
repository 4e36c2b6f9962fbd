#include "manager/core/AppDataFolder.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "manager/core/AppDataFile.h"
#include "platform/system/WinApiException.h"

namespace {

// The roaming application data folder: $XDG_CONFIG_HOME when it is an absolute path (relative
// values are invalid there and ignored), else ~/.config.
std::string RoamingFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return config;
    std::string home;
    if (const char* env = std::getenv("HOME"); env && env[0] != '\0') {
        home = env;
    } else {
        passwd entry{};
        passwd* found = nullptr;
        std::string buffer(16384, '\0');
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
            throw winapi_exception("Unable to find the home folder", ENOENT);
        home = found->pw_dir;
    }
    return home + "/.config";
}

// Creates a folder that is absent (one level), given to the sudo user where AppDataFile's rule
// says so. followLink: whether an existing link at the name may stand for the folder; the roaming
// folder is the user's own choice, the manager's folder is never reached through a link.
void EnsureFolder(const std::string& path, bool followLink)
{
    struct stat st {};
    if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0) {
        if (S_ISLNK(st.st_mode))
            throw winapi_exception("The application data folder is a symbolic link, which is not followed", ELOOP);
        return;
    }
    if (errno != ENOENT)
        throw winapi_exception("Unable to find the application data folder");
    std::filesystem::path folder(path);
    while (folder.has_relative_path() && folder.filename().empty())
        folder = folder.parent_path(); // "a/b/" names "a/b"
    const std::filesystem::path parentPath = folder.parent_path();
    const int parent = ::open(parentPath.empty() ? "." : parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        throw winapi_exception("Unable to create the application data folder");
    const std::string name = folder.filename().string();
    int error = 0;
    if (::mkdirat(parent, name.c_str(), 0700) == 0) {
        const int created = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (created < 0 || !GiveToInvokingUser(created, parent))
            error = errno;
        if (created >= 0)
            ::close(created);
    } else if (errno != EEXIST) {
        error = errno;
    }
    ::close(parent);
    if (error != 0)
        throw winapi_exception("Unable to create the application data folder", static_cast<std::uint32_t>(error));
}

} // namespace

std::filesystem::path GetAppDataFolder(std::string_view name)
{
    std::string roaming = RoamingFolder();
    // A new account has no ~/.config until some program makes it; the platform's own folder
    // lookup would hand it over existing, so it is made here in the same way as ours.
    EnsureFolder(roaming, true);
    std::string folder = roaming;
    if (folder.back() != '/')
        folder += '/';
    folder += "Quillon";
    EnsureFolder(folder, false);
    folder += '/';
    folder += name;
    return folder;
}
