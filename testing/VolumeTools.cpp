/*
 * Runs external tools and reads the kernel's tables to tell tests what is mounted or attached.
 * RunProgram locates the program with FindProgram and collects its output in a file; the two mount
 * queries share FindMount, which reads mountinfo, and loop devices are found through /sys/block.
 * ClearVolumesUnder undoes leftovers in the order they depend on each other.
 */
#include "testing/VolumeTools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/kernel/FileSystemMount.h"
#include "platform/kernel/LoopDevice.h"

extern char** environ;

namespace DriverTest {

namespace fs = std::filesystem;

std::string FindProgram(const std::string& name)
{
    for (const char* directory : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        const fs::path candidate = fs::path(directory) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

ProgramResult RunProgram(const std::vector<std::string>& arguments)
{
    ProgramResult result;
    // at() throws on an empty list, which the plain arguments[0] below relies on.
    const std::string program = FindProgram(arguments.at(0));
    if (program.empty()) {
        result.output = arguments[0] + " is not installed";
        return result;
    }
    // A file rather than a pipe: the program can write more than a pipe holds while this process
    // only waits for it. Once unlinked, the file vanishes when its last descriptor is closed.
    char outputName[] = "/tmp/quillon-program-XXXXXX";
    const int output = ::mkstemp(outputName);
    if (output < 0)
        return result;
    ::unlink(outputName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both streams share one file offset, so their output stays in the order written. The parent
    // shares it too, hence the lseek before reading.
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::size_t i = 1; i < arguments.size(); ++i)
        argv.push_back(const_cast<char*>(arguments[i].c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::lseek(output, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(output, buffer, sizeof buffer)) > 0)
        result.output.append(buffer, std::size_t(n));
    ::close(output);
    return result;
}

std::optional<std::string> LoopUnavailableReason()
{
    if (::geteuid() != 0)
        return "needs root for loop devices and mounts";
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        return "/dev/loop-control cannot be opened";
    ::close(control);
    return std::nullopt;
}

namespace {

// The mount at the folder: its options and type, from mountinfo.
bool FindMount(const fs::path& folder, std::string& options, std::string& type)
{
    std::error_code ec;
    const std::string wanted = fs::weakly_canonical(folder, ec).string();
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point, mountOptions, field;
        if (!(fields >> id >> parent >> numbers >> root >> point >> mountOptions) || point != wanted)
            continue;
        // A varying number of optional fields comes before the "-" separator; the file system type
        // follows it.
        while (fields >> field && field != "-") {}
        fields >> type;
        options = mountOptions;
        found = true; // the last one is on top
    }
    return found;
}

} // namespace

std::string MountedType(const fs::path& folder)
{
    std::string options, type;
    return FindMount(folder, options, type) ? type : std::string();
}

bool MountedReadOnly(const fs::path& folder)
{
    std::string options, type;
    // mountinfo puts ro or rw first; the comma keeps a longer option that merely begins with "ro"
    // from matching.
    return FindMount(folder, options, type) && (options == "ro" || options.starts_with("ro,"));
}

std::vector<fs::path> LoopDevicesUnder(const fs::path& directory)
{
    std::vector<fs::path> loops;
    // With the slash, /tmp/a does not match a file under /tmp/ab.
    const std::string base = directory.lexically_normal().string() + "/";
    std::error_code ec;
    for (fs::directory_iterator it("/sys/block", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream backing(it->path() / "loop/backing_file");
        std::string line;
        // A block device with no file attached has no backing_file to read, so getline fails and
        // it is passed over.
        if (std::getline(backing, line) && line.starts_with(base))
            loops.push_back(fs::path("/dev") / it->path().filename());
    }
    return loops;
}

void ClearVolumesUnder(const fs::path& root)
{
    // Mounts go first, since a mounted file system keeps its loop device in use.
    Kernel::FileSystemMount::DetachUnder(root / "media/quillon");
    Kernel::LoopDevice::ReleaseUnder(root);
}

bool SyncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

} // namespace DriverTest
