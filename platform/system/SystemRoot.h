// Where the system-wide state lives. QUILLON_ROOT (default "/") prefixes every system-wide path,
// so that a test or a demo runs in a private tree.
//
// The programs that act as root on that tree (the driver's program, the service tool) trust it
// only when no other user can change it: the root and every folder of the state on the way down
// is a real directory (not a symbolic link), owned by root or by the process's own user, and
// writable by nobody else. So is every folder above the root, except that a sticky one (as /tmp)
// may be writable by all: its entries only their owners may replace. The tree is checked at each
// use, not only at start.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/ScopedFd.h"

namespace Platform {

// The root as an absolute path, read from the environment at each call.
std::filesystem::path SystemRoot();

// A path under the root, for instance SystemPath("run/quillon/DosDevices").
std::filesystem::path SystemPath(std::string_view relative);

// The folders of the system-wide state, relative to the root.
inline constexpr std::string_view StateFolders[] = {
    "run/quillon/Device", "run/quillon/DosDevices",   "run/quillon/Volumes",
    "media/quillon",      "var/lib/quillon/services", "var/log/quillon",
};

// Opens the folder `relative` under root ("" is the root itself) one component at a time, never
// following a symbolic link, and checks the root and every component on the way. With create, a
// missing component is made (mode 0755) and then checked like the others, so that one another
// user made in between is refused. Returns an O_PATH descriptor of the folder (close-on-exec,
// usable as the directory of the *at calls), or -1 with errno set: EPERM with `problem` saying
// which folder is refused and why ("/x/run: writable by others"); ENOENT for a missing folder
// without create and ENOTDIR for a file in a folder's place (nothing to refuse: `problem` stays
// empty).
int OpenStateFolder(const std::filesystem::path& root, std::string_view relative, bool create, std::string& problem);

// Checks the root and every existing folder of StateFolders: empty when the tree can be
// trusted, else the problem of the first folder refused.
std::string CheckStateTree(const std::filesystem::path& root);

// A folder of the state opened by OpenStateFolder, closed with this object. Clean-up works
// through it: entries looked at and removed relative to the folder, never followed.
class StateFolder {
public:
    StateFolder(const std::filesystem::path& root, std::string_view relative, bool create, std::string& problem)
        : fd_(OpenStateFolder(root, relative, create, problem))
    {
    }
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

    explicit operator bool() const { return fd_.Get() >= 0; }
    int Fd() const { return fd_.Get(); }
    // The folder's path as the kernel resolves it (symbolic links above the root taken).
    std::filesystem::path Path() const;

    struct Entry {
        std::string name;
        mode_t mode = 0; // of the entry itself (a link is a link)
        int error = 0;   // why it could not be looked at (ENOTCONN: a FUSE mount whose server is gone)
    };
    std::vector<Entry> Entries() const;

private:
    ScopedFd fd_;
};

} // namespace Platform
