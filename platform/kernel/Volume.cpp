#include "platform/kernel/Volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/Device.h"
#include "platform/kernel/ServiceLog.h"
#include "platform/kernel/DeviceHolders.h"
#include "platform/kernel/FileSystemMount.h"
#include "platform/kernel/LoopDevice.h"
#include "platform/kernel/ObjectNamespace.h"
#include "platform/system/ScopedFd.h"
#include "platform/system/SystemRoot.h"

namespace Kernel {

namespace fs = std::filesystem;

namespace {

struct VolumeRecord {
    // Declared first, destroyed last: the file system goes before its device.
    LoopDevice loop;
    FileSystemMount fileSystem;
    fs::path diskFile;
    bool readOnly = false;
    uid_t ownerUid = 0; // the disk's owner, whose file system it is where the type stores no owners
    gid_t ownerGid = 0;
};

std::mutex g_volumesLock;
std::map<char16_t, std::unique_ptr<VolumeRecord>> g_volumes; // guarded by g_volumesLock, the records too

bool IsUnder(const fs::path& path, const fs::path& directory)
{
    std::string base = directory.lexically_normal().string();
    if (!base.empty() && base.back() != '/')
        base += '/';
    return path.lexically_normal().string().starts_with(base);
}

bool IsDriveLetterName(const std::string& name)
{
    return name.size() == 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The disk device whose file it is, referenced; nullptr when there is none.
DeviceObject* DiskDeviceOf(const fs::path& diskFile)
{
    struct stat st {};
    return ::stat(diskFile.c_str(), &st) == 0 ? IoReferenceDeviceByInode(st.st_ino) : nullptr;
}

// Whether the disk behind the file is read and written through the file's cache: then its loop
// device goes through that cache too; otherwise it uses direct I/O, as the file does.
bool ThroughCache(const fs::path& diskFile)
{
    DeviceObject* device = DiskDeviceOf(diskFile);
    if (!device)
        return false;
    const bool cached = device->CacheWrites.load();
    device->Dereference();
    return cached;
}

// Why the file system found on a letter's device is not mounted, for the managers to show: the
// file run/quillon/Volumes/L holds the sentence while the letter exists ("" removes it).
void RecordProblem(char16_t letter, const std::string& problem)
{
    std::string unsafe;
    const Platform::StateFolder folder(SystemRoot(), "run/quillon/Volumes", !problem.empty(), unsafe);
    if (!folder)
        return;
    const std::string name(1, char(letter));
    ::unlinkat(folder.Fd(), name.c_str(), 0);
    if (problem.empty())
        return;
    const Platform::ScopedFd fd(
        ::openat(folder.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.Get() < 0)
        return;
    const std::string line = problem + "\n";
    (void)!::write(fd.Get(), line.data(), line.size());
}

// Opens of the disk's file besides the one the letter stands on (the loop device's, or without a
// loop device the volume's own): a program reading or writing the disk behind the volume's back,
// a loop device or another disk over the file.
bool DiskFileOpenElsewhere(const fs::path& diskFile)
{
    DeviceObject* device = DiskDeviceOf(diskFile);
    if (!device)
        return false;
    const bool elsewhere = device->OpenHandles.load() > 1;
    device->Dereference();
    return elsewhere;
}

// Whatever uses the volume besides its file system at the letter's folder and this lock.
bool UsedElsewhere(const VolumeRecord& volume, int volumeFd)
{
    if (DiskFileOpenElsewhere(volume.diskFile))
        return true;
    const int own[] = {volumeFd};
    const pid_t driver = volume.fileSystem.DriverProcess();
    if (volume.loop.Attached() && volume.loop.UsedElsewhere(own, std::span(&driver, driver > 0 ? 1 : 0)))
        return true;
    return volume.fileSystem.Mounted() && Holders::FileSystemMountedElsewhere(volume.fileSystem.Folder());
}

} // namespace

char16_t Volume::LetterOfKey(std::u16string_view key)
{
    constexpr std::u16string_view prefix = u"\\DOSDEVICES\\";
    if (key.size() != prefix.size() + 2 || !key.starts_with(prefix) || key.back() != u':')
        return 0;
    const char16_t letter = key[prefix.size()];
    return (letter >= u'A' && letter <= u'Z') ? letter : 0;
}

fs::path Volume::Folder(char16_t letter) { return SystemRoot() / "media" / "quillon" / std::string(1, char(letter)); }

NTSTATUS Volume::CreateLink(char16_t letter, const fs::path& linkPath, const fs::path& diskFile, bool readOnly)
{
    std::lock_guard guard(g_volumesLock);
    struct stat st {};
    if (::lstat(linkPath.c_str(), &st) == 0)
        return STATUS_OBJECT_NAME_COLLISION;
    if (auto found = g_volumes.find(letter); found != g_volumes.end()) {
        // The letter's volume is still there: only its own disk gets the missing link back.
        const VolumeRecord& volume = *found->second;
        if (volume.diskFile != diskFile)
            return STATUS_OBJECT_NAME_COLLISION;
        const fs::path target = volume.loop.Attached() ? volume.loop.Path() : diskFile;
        if (::symlink(target.c_str(), linkPath.c_str()) != 0)
            return errno == EEXIST ? STATUS_OBJECT_NAME_COLLISION : StatusFromErrno(errno);
        return STATUS_SUCCESS;
    }

    auto record = std::make_unique<VolumeRecord>();
    record->diskFile = diskFile;
    record->readOnly = readOnly;
    if (DeviceObject* disk = DiskDeviceOf(diskFile)) {
        record->ownerUid = disk->OwnerUid;
        record->ownerGid = disk->OwnerGid;
        disk->Dereference();
    }
    // Without loop devices (not allowed here) the letter stands for the disk's file itself.
    const bool loop = NT_SUCCESS(record->loop.Attach(diskFile, readOnly, !ThroughCache(diskFile)));
    const fs::path target = loop ? record->loop.Path() : diskFile;
    if (::symlink(target.c_str(), linkPath.c_str()) != 0) {
        const int error = errno;
        return error == EEXIST ? STATUS_OBJECT_NAME_COLLISION
                               : (error == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromErrno(error));
    }
    if (loop) {
        const std::string type = FileSystemMount::ProbeType(record->loop.Path());
        if (!type.empty()) {
            const NTSTATUS status = record->fileSystem.Mount(record->loop.Path(), type, std::string(1, char(letter)),
                                                             readOnly, record->ownerUid, record->ownerGid);
            if (!NT_SUCCESS(status)) {
                LogMessage(LogLevel::Warning, "Quillon: the %s file system of %c: was not mounted: %s (status 0x%08X)",
                           type.c_str(), char(letter), record->fileSystem.Problem().c_str(), status);
                RecordProblem(letter, record->fileSystem.Problem());
            } else if (record->fileSystem.ThroughFuse() && !readOnly)
                DbgPrint("\nQuillon: the %s file system of %c: is mounted read-only: the kernel has no driver for it",
                         type.c_str(), char(letter));
        }
    }
    g_volumes.emplace(letter, std::move(record));
    return STATUS_SUCCESS;
}

NTSTATUS Volume::MakeFileSystem(char16_t letter, FileSystemKind kind, uid_t ownerUid, gid_t ownerGid)
{
    std::lock_guard guard(g_volumesLock);
    const auto found = g_volumes.find(letter);
    if (found == g_volumes.end() || !found->second->loop.Attached())
        return STATUS_INVALID_DEVICE_STATE;
    VolumeRecord& volume = *found->second;
    if (volume.readOnly)
        return STATUS_MEDIA_WRITE_PROTECTED;
    // Never over data: anything libblkid recognises stays as it is.
    if (volume.fileSystem.Mounted() || FileSystemMount::HoldsAnySignature(volume.loop.Path()))
        return STATUS_OBJECT_NAME_COLLISION;
    std::string type;
    NTSTATUS status = Kernel::MakeFileSystem(volume.loop.Path(), kind, ownerUid, ownerGid, &type);
    if (!NT_SUCCESS(status))
        return status;
    status = volume.fileSystem.Mount(volume.loop.Path(), type, std::string(1, char(letter)), false, volume.ownerUid,
                                     volume.ownerGid);
    RecordProblem(letter, NT_SUCCESS(status) ? std::string() : volume.fileSystem.Problem());
    return status;
}

void Volume::Release(char16_t letter)
{
    std::lock_guard guard(g_volumesLock);
    auto found = g_volumes.find(letter);
    if (found == g_volumes.end())
        return;
    found->second->fileSystem.Detach(); // normally gone with the volume's lock already
    found->second->loop.Release();
    g_volumes.erase(found); // its folder goes with it when empty
    RecordProblem(letter, {});
}

NTSTATUS Volume::Lock(char16_t letter, int volumeFd)
{
    std::lock_guard guard(g_volumesLock);
    auto found = g_volumes.find(letter);
    if (found == g_volumes.end())
        return STATUS_SUCCESS;
    VolumeRecord& volume = *found->second;
    // Decided before anything is taken away, so that a refusal leaves the volume as it was.
    if (UsedElsewhere(volume, volumeFd))
        return STATUS_ACCESS_DENIED;
    const bool mounted = volume.fileSystem.Mounted();
    const NTSTATUS status = volume.fileSystem.Unmount();
    if (!NT_SUCCESS(status) || !volume.loop.Attached())
        return status;
    const int own[] = {volumeFd};
    if (NT_SUCCESS(volume.loop.Claim(own)))
        return STATUS_SUCCESS;
    // A user that came between the question and the unmount: the volume is put back as it was (its
    // folder, closed to others meanwhile, is mounted again).
    if (mounted) {
        const NTSTATUS again = volume.fileSystem.MountAgain();
        if (!NT_SUCCESS(again))
            LogMessage(LogLevel::Warning, "Quillon: the file system of %c: was not mounted again (status 0x%08X)",
                       char(letter), again);
    }
    return STATUS_ACCESS_DENIED;
}

NTSTATUS Volume::Dismount(char16_t letter)
{
    std::lock_guard guard(g_volumesLock);
    auto found = g_volumes.find(letter);
    if (found == g_volumes.end())
        return STATUS_SUCCESS;
    found->second->fileSystem.Detach();
    return found->second->loop.Flush();
}

void Volume::ClearStale()
{
    // Through the folders as KernelHost::Prepare checked them, never following a link in them.
    std::string problem;
    const Platform::StateFolder devices(SystemRoot(), "run/quillon/Device", false, problem);
    const Platform::StateFolder links(SystemRoot(), "run/quillon/DosDevices", false, problem);
    const Platform::StateFolder media(SystemRoot(), "media/quillon", false, problem);
    // Loop devices name their files as the kernel resolved them.
    const fs::path devicesPath = devices ? devices.Path() : fs::path();

    // Letters that point at a loop device over one of the disks, or at a loop device that is no
    // longer attached (it cleared itself when the crashed run's last opener went).
    std::vector<std::string> stale;
    for (const Platform::StateFolder::Entry& entry : links.Entries()) {
        if (entry.error != 0 || !S_ISLNK(entry.mode) || !IsDriveLetterName(entry.name))
            continue;
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(links.Fd(), entry.name.c_str(), target, sizeof target);
        if (length <= 0 || std::size_t(length) >= sizeof target)
            continue;
        const fs::path node(std::string(target, std::size_t(length)));
        if (!node.string().starts_with("/dev/loop"))
            continue;
        const auto backing = LoopDevice::BackingFile(node);
        if (!backing || (devices && IsUnder(*backing, devicesPath)))
            stale.push_back(entry.name);
    }
    if (media)
        FileSystemMount::DetachUnder(media.Path());
    if (devices)
        LoopDevice::ReleaseUnder(devicesPath);
    const Platform::StateFolder problems(SystemRoot(), "run/quillon/Volumes", false, problem);
    for (const Platform::StateFolder::Entry& entry : problems.Entries())
        if (S_ISREG(entry.mode))
            ::unlinkat(problems.Fd(), entry.name.c_str(), 0);
    for (const std::string& name : stale)
        ::unlinkat(links.Fd(), name.c_str(), 0);
}

} // namespace Kernel
