/*
 * Finds drive letters that a driver left in the namespace when it ended without cleaning up, and
 * tells later which of them have gone. The order of calls matters: check that the service is not
 * running, collect the letters, start the service, then pass the same letters to LettersGone. The
 * state lives in the file system and the service manager; nothing is remembered here.
 */
#include "manager/cli/LostDisks.h"

#include <fstream>
#include <system_error>

#include "manager/core/QXDriverControl.h"
#include "platform/system/Service.h"
#include "platform/system/ServiceManager.h"
#include "platform/system/SystemRoot.h"

namespace fs = std::filesystem;

namespace {

fs::path LinkOf(char letter) { return Platform::SystemPath("run/quillon/DosDevices/" + std::string(1, letter) + ":"); }

bool IsUnder(const fs::path& path, const fs::path& base)
{
    // Compares the paths as text, without touching the disk. "/a/b" under "/a" gives "b" and
    // passes, "/c" gives "../c" and fails, and a relative path against an absolute base gives an
    // empty result and fails.
    const fs::path relative = path.lexically_normal().lexically_relative(base.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// The file a loop device serves, as the kernel reports it; empty when it serves none.
std::string LoopBackingFile(const fs::path& device)
{
    std::ifstream file("/sys/block/" + device.filename().string() + "/loop/backing_file");
    // When the device is detached the kernel offers no such file, the read fails and the path
    // stays empty.
    std::string path;
    std::getline(file, path);
    return path;
}

} // namespace

bool DriverServiceRunning()
{
    // Failing to reach the manager, open the service or query it counts as not running, and so
    // does a service that is still starting.
    Platform::ServiceManager manager("", Platform::SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    const Platform::Service service = manager.OpenService(QX_DRIVER_SERVICE_NAME, Platform::SERVICE_QUERY_STATUS);
    Platform::ServiceStatus status;
    return service && service.QueryStatus(status) && status.currentState == Platform::SERVICE_RUNNING;
}

std::vector<char> LettersLeftBehind()
{
    // Does not check the service itself: while the driver runs, the letters in use would be
    // returned too.
    std::error_code error;
    const fs::path devices = fs::weakly_canonical(Platform::SystemPath("run/quillon/Device"), error);
    std::vector<char> letters;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const fs::path target = fs::read_symlink(LinkOf(letter), error);
        if (error || target.empty())
            continue;
        // The link may spell the folder as configured or with its symbolic links resolved, so both
        // forms are compared.
        if (IsUnder(target, devices) || IsUnder(target, Platform::SystemPath("run/quillon/Device"))) {
            letters.push_back(letter);
        } else if (target.string().starts_with("/dev/loop")) {
            const std::string backing = LoopBackingFile(target);
            if (backing.empty() || IsUnder(backing, devices))
                letters.push_back(letter);
        }
    }
    return letters;
}

std::vector<char> LettersGone(const std::vector<char>& letters)
{
    std::vector<char> gone;
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is missing still counts as
    // present.
    for (const char letter : letters)
        if (!fs::is_symlink(fs::symlink_status(LinkOf(letter), error)))
            gone.push_back(letter);
    return gone;
}

std::string LetterList(const std::vector<char>& letters)
{
    std::string list;
    for (const char letter : letters)
        list += (list.empty() ? "" : ", ") + std::string(1, letter) + ":";
    return list;
}
