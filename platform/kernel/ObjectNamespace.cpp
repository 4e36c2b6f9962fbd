/*
 * Maps kernel object names to paths below the system root, where directory objects and symbolic
 * links exist as real directories and symlinks. A name goes through ParseObjectName first: the
 * file system calls use its path, while the directory table and the drive-letter lookup use its
 * upcased key. Creating a directory lists it in the table, and closing the last handle of a
 * temporary one takes it out again. A drive letter for a device in a FUSE-served directory is
 * handed to Volume instead of becoming a plain symlink here.
 */
#include "platform/kernel/ObjectNamespace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/Device.h"
#include "platform/kernel/FuseDiskFile.h"
#include "platform/kernel/UnicodeName.h"
#include "platform/kernel/Volume.h"

namespace Kernel {

namespace fs = std::filesystem;

namespace {

std::mutex g_rootLock;
fs::path g_root;                            // guarded by g_rootLock
bool g_rootSet = false;                     // guarded by g_rootLock
std::atomic<bool> g_fuseDirectories{false}; // atomic

class DirectoryObject : public Object {
public:
    DirectoryObject(std::u16string key, fs::path path, bool permanent)
        : key_(std::move(key)), path_(std::move(path)), permanent_(permanent)
    {
    }
    void MakeTemporary() { permanent_.store(false); }
    const std::u16string& Key() const { return key_; }
    bool ServesFiles = false; // its devices are files served through FUSE; set before it is listed

protected:
    void OnLastHandleClosed() override;

private:
    std::u16string key_;          // set at creation, read-only after
    fs::path path_;               // set at creation, read-only after
    std::atomic<bool> permanent_; // atomic
};

class LinkProbe : public Object {};

std::mutex g_directoryLock;
std::map<std::u16string, DirectoryObject*> g_directories; // guarded by g_directoryLock; upcased key -> directory

// Runs from CloseHandle before that handle's reference is dropped, so the members are still valid.
// A temporary directory leaves the table first; fs::remove then deletes it on disk only if it is
// empty, and a failure is ignored.
void DirectoryObject::OnLastHandleClosed()
{
    if (permanent_.load())
        return;
    {
        std::lock_guard guard(g_directoryLock);
        g_directories.erase(key_);
    }
    std::error_code ignored;
    fs::remove(path_, ignored);
}

// The existing entry of dir whose name equals leaf without case, else leaf itself.
std::string MatchEntry(const fs::path& dir, const std::string& leaf)
{
    std::error_code ec;
    if (fs::symlink_status(dir / leaf, ec).type() != fs::file_type::not_found && !ec)
        return leaf;
    // A directory that is missing or cannot be read ends the search, and the leaf keeps the
    // caller's spelling, as a name about to be created needs.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (NamesEqual(it->path().filename().string(), leaf))
            return it->path().filename().string();
    return leaf;
}

} // namespace

bool IsFuseDirectory(std::u16string_view key)
{
    std::lock_guard guard(g_directoryLock);
    auto found = g_directories.find(std::u16string(key));
    return found != g_directories.end() && found->second->ServesFiles;
}

// The environment is read on the first call unless SetSystemRoot came before; an unset or empty
// variable gives "/". Later changes to the variable have no effect.
fs::path SystemRoot()
{
    std::lock_guard guard(g_rootLock);
    if (!g_rootSet) {
        const char* env = std::getenv("QUILLON_ROOT");
        g_root = (env && *env) ? fs::path(env) : fs::path("/");
        g_rootSet = true;
    }
    return g_root;
}

void SetSystemRoot(const fs::path& root)
{
    std::lock_guard guard(g_rootLock);
    g_root = root;
    g_rootSet = true;
}

fs::path NamespaceRoot() { return SystemRoot() / "run" / "quillon"; }

void SetFuseDirectories(bool enabled) { g_fuseDirectories.store(enabled); }
bool FuseDirectoriesEnabled() { return g_fuseDirectories.load(); }

NTSTATUS ParseObjectName(std::u16string_view name, ObjectName& out)
{
    out = ObjectName{};
    static constexpr std::u16string_view dosPrefix = u"\\??\\";
    if (name.starts_with(dosPrefix) && name.size() > dosPrefix.size() && name[dosPrefix.size()] == u'/') {
        std::string path;
        if (!Utf16ToUtf8(name.substr(dosPrefix.size()), path))
            return STATUS_OBJECT_NAME_INVALID;
        out.linuxFile = true;
        out.path = fs::path(path);
        return STATUS_SUCCESS;
    }

    // Split into components.
    std::vector<std::u16string_view> parts;
    if (name.empty() || name[0] != u'\\')
        return STATUS_OBJECT_NAME_INVALID;
    // The <= lets a trailing backslash yield one more, empty part, so "\Device\" is refused by the
    // check below rather than read as "\Device".
    for (std::size_t start = 1; start <= name.size();) {
        std::size_t end = name.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = name.size();
        parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    if (parts.empty())
        return STATUS_OBJECT_NAME_INVALID;
    if (parts[0] == u"??" || NamesEqual(parts[0], u"DosDevices"))
        parts[0] = u"DosDevices";
    else if (NamesEqual(parts[0], u"Device"))
        parts[0] = u"Device";
    else
        return STATUS_OBJECT_NAME_INVALID;

    fs::path path = NamespaceRoot();
    std::u16string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::u16string_view part = parts[i];
        // Each part must be exactly one entry in its parent; "..", "." or a slash would move the
        // path to another level.
        if (part.empty() || part == u"." || part == u".." || part.find(u'/') != std::u16string_view::npos)
            return STATUS_OBJECT_NAME_INVALID;
        std::string leaf;
        if (!Utf16ToUtf8(part, leaf))
            return STATUS_OBJECT_NAME_INVALID;
        // DosDevices entries such as "C:" may link elsewhere: only the first two levels are ours.
        path /= (i == 0) ? leaf : MatchEntry(path, leaf);
        if (i + 1 == parts.size()) {
            out.parentKey = key;
            out.leaf = std::u16string(part);
        }
        key += u'\\';
        key += UpcaseName(part);
    }
    out.key = key;
    out.path = path;
    return STATUS_SUCCESS;
}

NTSTATUS IoCreateSymbolicLink(std::u16string_view link, std::u16string_view target)
{
    ObjectName linkName, targetName;
    NTSTATUS status = ParseObjectName(link, linkName);
    if (status != STATUS_SUCCESS || linkName.linuxFile)
        return STATUS_OBJECT_NAME_INVALID;
    status = ParseObjectName(target, targetName);
    if (status != STATUS_SUCCESS)
        return status;
    // A drive letter of a disk served as a file: the letter links to a loop device over the file.
    if (const char16_t letter = Volume::LetterOfKey(linkName.key);
        letter && !targetName.linuxFile && IsFuseDirectory(targetName.parentKey)) {
        DeviceObject* device = nullptr;
        // Only a target that is a known device takes this route; otherwise a plain symlink is made
        // below. The flag is read before Dereference, after which the device may be gone.
        if (IoReferenceDeviceByName(target, &device) == STATUS_SUCCESS) {
            const bool readOnly = (device->Characteristics & FILE_READ_ONLY_DEVICE) != 0;
            device->Dereference();
            // The kernel learns the file's size (the disk's length, known once the disk is ready)
            // when it asks for the attributes; the loop device takes it from there.
            struct stat ignored {};
            ::stat(targetName.path.c_str(), &ignored);
            return Volume::CreateLink(letter, linkName.path, targetName.path, readOnly);
        }
    }
    struct stat st {};
    // lstat sees the link itself, so one whose target is gone still collides.
    if (::lstat(linkName.path.c_str(), &st) == 0)
        return STATUS_OBJECT_NAME_COLLISION;
    if (::symlink(targetName.path.c_str(), linkName.path.c_str()) != 0)
        return errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromErrno(errno);
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(std::u16string_view link)
{
    ObjectName linkName;
    NTSTATUS status = ParseObjectName(link, linkName);
    if (status != STATUS_SUCCESS || linkName.linuxFile)
        return STATUS_OBJECT_NAME_INVALID;
    // The volume of a drive letter goes with the link, and also when the link was removed by hand.
    const char16_t letter = Volume::LetterOfKey(linkName.key);
    struct stat st {};
    if (::lstat(linkName.path.c_str(), &st) != 0) {
        if (letter)
            Volume::Release(letter);
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    // Only a symlink is unlinked, so naming a directory or a device file here leaves it alone.
    if (!S_ISLNK(st.st_mode))
        return STATUS_OBJECT_TYPE_MISMATCH;
    // The link goes before the volume is released, so a failed unlink leaves the volume as it was.
    if (::unlink(linkName.path.c_str()) != 0)
        return StatusFromErrno(errno);
    if (letter)
        Volume::Release(letter);
    return STATUS_SUCCESS;
}

NTSTATUS ZwOpenSymbolicLinkObject(HANDLE* handle, std::uint32_t, std::u16string_view name)
{
    ObjectName parsed;
    NTSTATUS status = ParseObjectName(name, parsed);
    if (status != STATUS_SUCCESS || parsed.linuxFile)
        return STATUS_OBJECT_NAME_INVALID;
    struct stat st {};
    if (::lstat(parsed.path.c_str(), &st) != 0)
        return errno == ENOENT ? STATUS_OBJECT_NAME_NOT_FOUND : StatusFromErrno(errno);
    auto* probe = new (std::nothrow) LinkProbe;
    if (!probe)
        return STATUS_INSUFFICIENT_RESOURCES;
    *handle = MakeHandle(probe);
    return STATUS_SUCCESS;
}

NTSTATUS ZwCreateDirectoryObject(HANDLE* handle, std::uint32_t, std::u16string_view name, std::uint32_t attributes)
{
    ObjectName parsed;
    NTSTATUS status = ParseObjectName(name, parsed);
    if (status != STATUS_SUCCESS || parsed.linuxFile)
        return STATUS_OBJECT_NAME_INVALID;
    // Held from the lookup to the insertion, so two callers creating the same name cannot both
    // pass the check.
    std::lock_guard guard(g_directoryLock);
    if (g_directories.count(parsed.key))
        return STATUS_OBJECT_NAME_COLLISION;
    if (::mkdir(parsed.path.c_str(), 0755) != 0)
        return errno == ENOENT ? STATUS_OBJECT_PATH_NOT_FOUND : StatusFromErrno(errno);
    auto* directory = new (std::nothrow) DirectoryObject(parsed.key, parsed.path, (attributes & OBJ_PERMANENT) != 0);
    if (!directory) {
        ::rmdir(parsed.path.c_str());
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Applies to direct children of "\Device" alone, and the setting is read at creation, so
    // switching it later leaves existing directories as they are.
    if (g_fuseDirectories.load() && parsed.parentKey == u"\\DEVICE") {
        if (!FuseAvailable()) {
            // The object has no handle yet, so dropping the creator's reference deletes it without
            // OnLastHandleClosed; the directory on disk has to be removed separately.
            directory->Dereference();
            ::rmdir(parsed.path.c_str());
            return STATUS_NO_SUCH_DEVICE;
        }
        directory->ServesFiles = true;
    }
    g_directories.emplace(parsed.key, directory);
    *handle = MakeHandle(directory);
    return STATUS_SUCCESS;
}

// Only marks the directory; the removal happens when its last handle closes. A null handle, or one
// on another kind of object, makes the cast null and is answered with a type mismatch.
NTSTATUS ZwMakeTemporaryObject(HANDLE handle)
{
    auto* directory = dynamic_cast<DirectoryObject*>(handle);
    if (!directory)
        return STATUS_OBJECT_TYPE_MISMATCH;
    directory->MakeTemporary();
    return STATUS_SUCCESS;
}

// The two top directories count even when nothing has listed them in the table. Other keys must be
// upcased, as ParseObjectName builds them, because the lookup is exact.
bool IsDirectoryObject(std::u16string_view key)
{
    if (key == u"\\DEVICE" || key == u"\\DOSDEVICES")
        return true;
    std::lock_guard guard(g_directoryLock);
    return g_directories.count(std::u16string(key)) != 0;
}

} // namespace Kernel
