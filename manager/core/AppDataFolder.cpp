#include "manager/core/AppDataFolder.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

// Creates a folder that is absent; the roaming folder keeps the mode its convention gives it.
void EnsureFolder(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return;
    if (errno != ENOENT)
        throw winapi_exception("Unable to find the application data folder");
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw winapi_exception("Unable to create the application data folder");
}

} // namespace

std::filesystem::path GetAppDataFolder(std::string_view name)
{
    std::string roaming = RoamingFolder();
    // A new account has no ~/.config until some program makes it; the platform's own folder
    // lookup would hand it over existing, so it is made here in the same way as ours.
    EnsureFolder(roaming);
    std::string folder = roaming;
    if (folder.back() != '/')
        folder += '/';
    folder += "Quillon";
    EnsureFolder(folder);
    folder += '/';
    folder += name;
    return folder;
}
