// Helpers for tests that run services and programs against a private QUILLON_ROOT.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "testing/TempFolder.h"

namespace ServiceTest {

bool IsRoot();

// A private system root in /tmp. The test process becomes a subreaper, so that the daemons the
// tests start end up as its children and can be reaped. At the end, whatever still runs from the
// root (services with a pid file, test services) is killed, a FUSE mount of the driver is
// detached, and the tree is removed.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }

private:
    QuillonTest::TempFolder folder_;
    std::filesystem::path path_;
};

// Sets QUILLON_ROOT for this process and restores it at the end of the scope.
class ScopedRoot {
public:
    explicit ScopedRoot(const std::filesystem::path& root);
    ~ScopedRoot();
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;

private:
    std::optional<std::string> previous_;
};

struct ProcessOptions {
    std::filesystem::path workingFolder;                          // empty: the current one
    std::vector<std::pair<std::string, std::string>> environment; // set on top of this process's
    std::optional<uid_t> user;                                    // run as this user (and its group)
};

struct ProcessResult {
    int exitCode = -1; // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs a program to its end, capturing its standard output and error.
ProcessResult RunProcess(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// True when the process no longer runs (gone, or a zombie; a zombie child is reaped).
bool ProcessGone(pid_t pid);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);
// The pid a file holds, 0 when there is none.
pid_t ReadPid(const std::filesystem::path& path);

} // namespace ServiceTest
