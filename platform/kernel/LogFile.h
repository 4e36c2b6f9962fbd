// A log file in a folder of the system-wide state, rotated by size: when a line would take the
// file beyond its limit, NAME.log becomes NAME.log.1 (NAME.log.1 becomes NAME.log.2, and so on;
// the oldest beyond the kept count is dropped) and a new NAME.log is begun.
//
// The folder is opened again at each rotation through the checks of the state tree
// (platform/system/SystemRoot.h): never through a symbolic link, never in a folder another user
// could change. Files are opened and renamed relative to that folder, without following links.
//
// With standard streams taken, the current file is also the process's standard output and error
// (dup2 at each rotation), so that what other code prints there lands in the same file; a write
// that raced with a rotation lands in the file just rotated, never nowhere.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/system/ScopedFd.h"

namespace Kernel {

class LogFile {
public:
    struct Options {
        std::filesystem::path root;       // the system root
        std::string folder;               // relative to the root, e.g. "var/log/quillon"
        std::string name;                 // the file's name, e.g. "Quillon40.log"
        std::uint64_t maxBytes = 1 << 20; // rotate before the file would grow beyond this
        unsigned keep = 3;                // rotated files kept: NAME.1 to NAME.keep
        bool takeStandardStreams = false; // make the current file standard output and error
    };

    explicit LogFile(Options options);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens (or creates, mode 0640) the file for appending; false with errno set, and the reason
    // when the state tree is refused.
    bool Open(std::string& problem);
    // Appends one line (a line end is added), rotating first when the line would not fit. A line
    // longer than the limit is written to a file of its own. False when nothing could be written.
    bool WriteLine(std::string_view line);

private:
    bool RotateLocked();
    bool OpenCurrentLocked(int folder);

    Options options_;
    std::mutex mutex_;
    Platform::ScopedFd fd_; // mutex_
};

} // namespace Kernel
