#include "platform/kernel/FileSystemMount.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace Kernel {

namespace fs = std::filesystem;

namespace {

// Shut a file system down: with flag 0 it first writes out everything, then fails every further
// operation on it (ext4, xfs, f2fs and others; elsewhere the request is refused and ignored).
#ifndef FS_IOC_SHUTDOWN
constexpr unsigned long FS_IOC_SHUTDOWN = _IOR('X', 125, std::uint32_t);
#endif

// FUSE drivers from the distribution for types a kernel may lack. They mount read-only: their
// write support is experimental (fusefat refuses appends after deletions, for one).
struct FuseDriver {
    const char* type;
    const char* program;
};
constexpr FuseDriver FUSE_DRIVERS[] = {
    {"vfat", "fusefat"},
};

// Programs are looked for in the system's directories only, never through the caller's PATH.
constexpr const char* PROGRAM_DIRECTORIES[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

std::set<std::string> KernelFileSystems()
{
    std::set<std::string> types;
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("nodev"))
            continue;
        std::istringstream fields(line);
        std::string type;
        if (fields >> type)
            types.insert(type);
    }
    return types;
}

std::string FindProgram(const char* name)
{
    for (const char* directory : PROGRAM_DIRECTORIES) {
        const std::string candidate = std::string(directory) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Mount points in mountinfo escape space, tab, line feed and backslash as \ooo.
std::string EscapeMountField(const std::string& path)
{
    std::string out;
    for (char c : path) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char code[5];
            std::snprintf(code, sizeof code, "\\%03o", unsigned(static_cast<unsigned char>(c)));
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// Starts the FUSE driver in the foreground, in a session of its own, with default signals and
// none of this process's descriptors (its output is discarded); the process id, or -1.
pid_t SpawnDriver(const std::vector<std::string>& arguments)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0); // it traces every request there
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path, nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Waits for the process to end, killing it after the time given.
void Reap(pid_t pid, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The folder for a mount: present, empty and not a mount point.
NTSTATUS PrepareFolder(const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return StatusFromErrno(errno);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return StatusFromErrno(errno);
    if (!S_ISDIR(st.st_mode) || FileSystemMount::IsMountPoint(folder) || !fs::is_empty(folder, ec) || ec)
        return STATUS_OBJECT_NAME_COLLISION;
    return STATUS_SUCCESS;
}

} // namespace

std::string FileSystemMount::ProbeType(const fs::path& device)
{
    std::string type;
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (!probe)
        return type;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
    blkid_probe_enable_partitions(probe, 0);
    const char* value = nullptr;
    // 0: one file system found; 1: none; negative: an error or several candidates.
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0 && value)
        type = value;
    blkid_free_probe(probe);
    return type;
}

bool FileSystemMount::IsMountPoint(const fs::path& folder)
{
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(folder, ec);
    if (ec)
        return false;
    const std::string wanted = EscapeMountField(canonical.string());
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (fields >> id >> parent >> numbers >> root >> point && point == wanted)
            return true;
    }
    return false;
}

NTSTATUS FileSystemMount::Mount(const fs::path& device, const std::string& type, const fs::path& folder, bool readOnly)
{
    if (m_mounted)
        return STATUS_UNSUCCESSFUL;
    const FuseDriver* fuse = nullptr;
    const bool kernel = KernelFileSystems().count(type) != 0;
    if (!kernel) {
        for (const FuseDriver& driver : FUSE_DRIVERS)
            if (type == driver.type)
                fuse = &driver;
        if (!fuse)
            return STATUS_UNRECOGNIZED_VOLUME;
    }
    const std::string program = fuse ? FindProgram(fuse->program) : std::string();
    if (fuse && program.empty())
        return STATUS_UNRECOGNIZED_VOLUME;
    NTSTATUS status = PrepareFolder(folder);
    if (!NT_SUCCESS(status))
        return status;

    if (kernel) {
        const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        if (::mount(device.c_str(), folder.c_str(), type.c_str(), flags, nullptr) != 0) {
            status = StatusFromErrno(errno);
            ::rmdir(folder.c_str());
            return status;
        }
    } else {
        // Single-threaded and in the foreground: this process reaps the driver after the unmount,
        // once the driver has written out what it still held.
        const pid_t pid = SpawnDriver({program, "-f", "-s", "-o", "ro", device.string(), folder.string()});
        if (pid < 0) {
            ::rmdir(folder.c_str());
            return STATUS_UNRECOGNIZED_VOLUME;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool mounted = false, ended = false;
        while (!(mounted = IsMountPoint(folder)) && std::chrono::steady_clock::now() < deadline) {
            int childStatus = 0;
            if (::waitpid(pid, &childStatus, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!mounted) {
            if (!ended)
                Reap(pid, std::chrono::milliseconds(0));
            ::rmdir(folder.c_str());
            return STATUS_UNRECOGNIZED_VOLUME;
        }
        m_driver = pid;
    }
    m_mounted = true;
    m_readOnly = readOnly || fuse;
    m_device = device;
    m_folder = folder;
    m_type = type;
    return STATUS_SUCCESS;
}

void FileSystemMount::WaitForDriver()
{
    if (m_driver <= 0)
        return;
    Reap(m_driver, std::chrono::seconds(10));
    m_driver = -1;
    // The driver wrote through the device's cache: bring that to the device now.
    const int device = ::open(m_device.c_str(), O_RDONLY | O_CLOEXEC);
    if (device >= 0) {
        ::fsync(device);
        ::close(device);
    }
}

NTSTATUS FileSystemMount::Unmount()
{
    if (!m_mounted)
        return STATUS_SUCCESS;
    if (::umount2(m_folder.c_str(), 0) != 0 && errno != EINVAL) {
        // Files open on it: the volume cannot be locked.
        return errno == EBUSY ? STATUS_ACCESS_DENIED : StatusFromErrno(errno);
    }
    m_mounted = false;
    WaitForDriver();
    return STATUS_SUCCESS;
}

NTSTATUS FileSystemMount::MountAgain()
{
    if (m_mounted || m_type.empty())
        return STATUS_UNSUCCESSFUL;
    const fs::path device = m_device, folder = m_folder;
    const std::string type = m_type;
    return Mount(device, type, folder, m_readOnly);
}

void FileSystemMount::Detach()
{
    if (!m_mounted)
        return;
    const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::syncfs(folder);
        if (m_driver < 0) {
            std::uint32_t flush = 0;
            ::ioctl(folder, FS_IOC_SHUTDOWN, &flush);
        }
        ::close(folder);
    }
    // A FUSE driver's connection is cut as well (MNT_FORCE), so that it ends.
    ::umount2(m_folder.c_str(), MNT_DETACH | (m_driver > 0 ? MNT_FORCE : 0));
    m_mounted = false;
    WaitForDriver();
}

void FileSystemMount::DetachUnder(const fs::path& directory)
{
    // The directory itself is not followed when it is a link; its folders are looked at and
    // removed through it. Only a mount whose mount point is exactly such a folder is detached.
    const int folder = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    std::set<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        if (fields >> id >> parent >> numbers >> root >> point)
            points.insert(point);
    }
    std::vector<std::string> names;
    if (DIR* listing = ::fdopendir(::dup(folder))) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            struct stat st {};
            const bool looked = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            // A FUSE file system whose driver is gone cannot be looked at (ENOTCONN).
            if (name != "." && name != ".." && (looked ? S_ISDIR(st.st_mode) : errno == ENOTCONN))
                names.push_back(name);
        }
        ::closedir(listing);
    }
    for (const std::string& name : names) {
        const fs::path point = directory / name;
        if (points.count(EscapeMountField(point.string())))
            ::umount2(point.c_str(), MNT_DETACH | MNT_FORCE | UMOUNT_NOFOLLOW);
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR); // only when empty
    }
    ::close(folder);
}

} // namespace Kernel
