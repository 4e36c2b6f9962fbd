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
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/system/MountTable.h"
#include "platform/system/SystemRoot.h"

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

// A listing of the folder through a copy of its descriptor, or null. The listing owns the copy
// (closedir closes it); the copy is closed here only when no listing was made of it.
DIR* OpenListing(int folder)
{
    Platform::ScopedFd copy(::dup(folder));
    if (copy.Get() < 0)
        return nullptr;
    DIR* listing = ::fdopendir(copy.Get());
    if (listing)
        copy.Release(); // handed to the listing
    return listing;
}

// True when something is mounted on the folder the descriptor names.
bool IsMountRoot(int folder)
{
    struct statx info {};
    return ::statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) == 0 &&
           (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

// The folder `name` inside the parent's descriptor, made (mode 0) when missing, for a mount: a
// real folder, not a mount point, empty. Its mode is set to 0 in any case, so that nobody but root
// creates anything in it while nothing is mounted there. On refusal, problem says why.
NTSTATUS PrepareFolder(int parent, const std::string& name, const std::string& shown, std::string& problem)
{
    if (::mkdirat(parent, name.c_str(), 0) != 0 && errno != EEXIST) {
        problem = "its folder " + shown + " could not be made: " + std::strerror(errno);
        return StatusFromErrno(errno);
    }
    const Platform::ScopedFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0) {
        problem = "its folder " + shown + " is not a folder";
        return STATUS_OBJECT_NAME_COLLISION;
    }
    struct stat st {};
    NTSTATUS status = STATUS_SUCCESS;
    if (::fstat(folder.Get(), &st) != 0 || (st.st_uid != 0 && st.st_uid != ::geteuid())) {
        problem = "its folder " + shown + " belongs to another user";
        status = STATUS_OBJECT_NAME_COLLISION;
    } else if (IsMountRoot(folder.Get())) {
        problem = "something else is mounted on its folder " + shown;
        status = STATUS_OBJECT_NAME_COLLISION;
    } else if (::fchmod(folder.Get(), 0) != 0) {
        problem = "its folder " + shown + " could not be closed to others: " + std::strerror(errno);
        status = StatusFromErrno(errno);
    }
    if (NT_SUCCESS(status)) {
        if (DIR* listing = OpenListing(folder.Get())) {
            int entries = 0;
            while (const dirent* entry = ::readdir(listing))
                entries += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
            ::closedir(listing);
            if (entries != 0) {
                problem = "its folder " + shown + " is not empty";
                status = STATUS_OBJECT_NAME_COLLISION;
            }
        }
    }
    return status;
}

// Why the kernel refused to mount a file system of the type, in words.
std::string KernelRefusal(const std::string& type, int error, bool readOnly)
{
    if (error == EROFS && readOnly && (type == "ext3" || type == "ext4" || type == "xfs"))
        return "the " + type + " file system needs its journal replayed: mount the image read-write once";
    if (error == EUCLEAN || error == EIO)
        return "the " + type + " file system is damaged (" + std::strerror(error) +
               "): check it with fsck on the device";
    return "the kernel refused the " + type + " file system: " + std::strerror(error);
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

std::string FileSystemMount::FolderThroughParent() const
{
    return "/proc/self/fd/" + std::to_string(parent_.Get()) + "/" + name_;
}

bool FileSystemMount::FolderIsMountPoint() const
{
    const Platform::ScopedFd folder(::openat(parent_.Get(), name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return folder.Get() >= 0 && IsMountRoot(folder.Get());
}

NTSTATUS FileSystemMount::Mount(const fs::path& device, const std::string& type, const std::string& name, bool readOnly)
{
    if (mounted_)
        return STATUS_UNSUCCESSFUL;
    problem_.clear();
    const FuseDriver* fuse = nullptr;
    const bool kernel = KernelFileSystems().count(type) != 0;
    if (!kernel) {
        for (const FuseDriver& driver : FUSE_DRIVERS)
            if (type == driver.type)
                fuse = &driver;
    }
    const std::string program = fuse ? FindProgram(fuse->program) : std::string();
    if (!kernel && program.empty()) {
        problem_ = "the kernel has no driver for the " + type + " file system" +
                   (fuse ? std::string(" and ") + fuse->program + " is not installed" : std::string());
        return STATUS_UNRECOGNIZED_VOLUME;
    }

    // The parent, opened and checked now; everything after goes through its descriptor.
    if (parent_.Get() < 0) {
        std::string unsafe;
        parent_.Reset(Platform::OpenStateFolder(Platform::SystemRoot(), "media/quillon", true, unsafe));
        if (parent_.Get() < 0) {
            problem_ =
                unsafe.empty() ? std::string("media/quillon: ") + std::strerror(errno) : "unsafe folder " + unsafe;
            return unsafe.empty() ? StatusFromErrno(errno) : STATUS_ACCESS_DENIED;
        }
        name_ = name;
        folder_ = Platform::SystemRoot() / "media/quillon" / name;
    }
    NTSTATUS status = PrepareFolder(parent_.Get(), name_, folder_.string(), problem_);
    if (!NT_SUCCESS(status))
        return status;
    const std::string target = FolderThroughParent();

    if (kernel) {
        const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        if (::mount(device.c_str(), target.c_str(), type.c_str(), flags, nullptr) != 0) {
            const int error = errno;
            problem_ = KernelRefusal(type, error, readOnly);
            RemoveFolder();
            return StatusFromErrno(error);
        }
    } else {
        // Single-threaded and in the foreground: this process reaps the driver after the unmount,
        // once the driver has written out what it still held. It is given the folder's path as
        // resolved now and must be found mounted on the very folder prepared above.
        const std::string resolved = fs::read_symlink("/proc/self/fd/" + std::to_string(parent_.Get())) / name_;
        const pid_t pid = SpawnDriver({program, "-f", "-s", "-o", "ro,nosuid,nodev", device.string(), resolved});
        if (pid < 0) {
            problem_ = "the " + type + " file system's driver " + program + " could not be started";
            RemoveFolder();
            return STATUS_UNRECOGNIZED_VOLUME;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool mounted = false, ended = false;
        while (!(mounted = FolderIsMountPoint()) && std::chrono::steady_clock::now() < deadline) {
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
            problem_ = "the " + type + " file system's driver " + program + " did not mount it";
            RemoveFolder();
            return STATUS_UNRECOGNIZED_VOLUME;
        }
        driver_ = pid;
    }
    mounted_ = true;
    readOnly_ = readOnly || fuse;
    device_ = device;
    type_ = type;
    return STATUS_SUCCESS;
}

void FileSystemMount::WaitForDriver()
{
    if (driver_ <= 0)
        return;
    Reap(driver_, std::chrono::seconds(10));
    driver_ = -1;
    // The driver wrote through the device's cache: bring that to the device now.
    const Platform::ScopedFd device(::open(device_.c_str(), O_RDONLY | O_CLOEXEC));
    if (device.Get() >= 0)
        ::fsync(device.Get());
}

NTSTATUS FileSystemMount::Unmount()
{
    if (!mounted_)
        return STATUS_SUCCESS;
    if (::umount2(FolderThroughParent().c_str(), UMOUNT_NOFOLLOW) != 0 && errno != EINVAL) {
        // Files open on it: the volume cannot be locked.
        return errno == EBUSY ? STATUS_ACCESS_DENIED : StatusFromErrno(errno);
    }
    mounted_ = false;
    WaitForDriver();
    return STATUS_SUCCESS;
}

NTSTATUS FileSystemMount::MountAgain()
{
    if (mounted_ || type_.empty())
        return STATUS_UNSUCCESSFUL;
    const fs::path device = device_;
    const std::string type = type_, name = name_;
    return Mount(device, type, name, readOnly_);
}

void FileSystemMount::Detach()
{
    if (!mounted_)
        return;
    const Platform::ScopedFd folder(
        ::openat(parent_.Get(), name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() >= 0) {
        ::syncfs(folder.Get());
        if (driver_ < 0) {
            std::uint32_t flush = 0;
            ::ioctl(folder.Get(), FS_IOC_SHUTDOWN, &flush);
        }
    }
    // A FUSE driver's connection is cut as well (MNT_FORCE), so that it ends.
    ::umount2(FolderThroughParent().c_str(), MNT_DETACH | UMOUNT_NOFOLLOW | (driver_ > 0 ? MNT_FORCE : 0));
    mounted_ = false;
    WaitForDriver();
}

void FileSystemMount::RemoveFolder()
{
    if (parent_.Get() < 0)
        return;
    ::unlinkat(parent_.Get(), name_.c_str(), AT_REMOVEDIR); // only when empty
    parent_.Reset();
}

void FileSystemMount::DetachUnder(const fs::path& directory)
{
    // The directory itself is not followed when it is a link; its folders are looked at and
    // removed through it. Only a mount whose mount point is exactly such a folder is detached.
    const Platform::ScopedFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0)
        return;
    std::set<std::string> points;
    for (const Platform::MountEntry& entry : Platform::ReadMountTable())
        points.insert(entry.point);
    std::vector<std::string> names;
    if (DIR* listing = OpenListing(folder.Get())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            struct stat st {};
            const bool looked = ::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            // A FUSE file system whose driver is gone cannot be looked at (ENOTCONN).
            if (name != "." && name != ".." && (looked ? S_ISDIR(st.st_mode) : errno == ENOTCONN))
                names.push_back(name);
        }
        ::closedir(listing);
    }
    for (const std::string& name : names) {
        const fs::path point = directory / name;
        if (points.count(point.lexically_normal().string()))
            ::umount2(point.c_str(), MNT_DETACH | MNT_FORCE | UMOUNT_NOFOLLOW);
        ::unlinkat(folder.Get(), name.c_str(), AT_REMOVEDIR); // only when empty
    }
}

} // namespace Kernel
