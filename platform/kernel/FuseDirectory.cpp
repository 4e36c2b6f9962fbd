#define FUSE_USE_VERSION 312
#include "platform/kernel/FuseDirectory.h"

#include <fuse3/fuse_lowlevel.h>
#include <spawn.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel/Device.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/kernel/DiskIoctl.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/KernelThread.h"
#include "platform/kernel/UnicodeName.h"

extern char** environ;

namespace Kernel {

namespace {

constexpr fuse_ino_t ROOT_INODE = FUSE_ROOT_ID;

FuseDirectory* Self(fuse_req_t req) { return static_cast<FuseDirectory*>(fuse_req_userdata(req)); }

// A referenced device of this directory that requests may reach, or null.
DeviceObject* FindDevice(FuseDirectory* self, fuse_ino_t inode)
{
    DeviceObject* device = IoReferenceDeviceByInode(inode);
    if (!device)
        return nullptr;
    bool inDirectory = false;
    for (DeviceObject* candidate : IoReferenceDirectoryDevices(self->DirectoryKey())) {
        inDirectory |= candidate == device;
        candidate->Dereference();
    }
    if (!inDirectory || device->IsInitializing() || device->IsDeleted()) {
        device->Dereference();
        return nullptr;
    }
    return device;
}

std::int64_t DiskLength(DeviceObject* device)
{
    std::int64_t length = device->CachedLength.load();
    if (length >= 0)
        return length;
    GET_LENGTH_INFORMATION info{};
    std::uint64_t information = 0;
    if (IoDeviceControlObject(device, nullptr, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info,
                              &information) == STATUS_SUCCESS &&
        information == sizeof info && info.Length >= 0) {
        device->CachedLength.store(info.Length);
        return info.Length;
    }
    return 0;
}

struct stat DeviceAttributes(DeviceObject* device)
{
    struct stat st {};
    st.st_ino = device->Inode();
    const bool readOnly = (device->Characteristics & FILE_READ_ONLY_DEVICE) != 0;
    st.st_mode = S_IFREG | (readOnly ? 0400 : 0600);
    st.st_nlink = 1;
    st.st_uid = ::getuid();
    st.st_gid = ::getgid();
    st.st_size = DiskLength(device);
    st.st_blksize = 4096;
    st.st_blocks = st.st_size / 512;
    return st;
}

struct stat RootAttributes()
{
    struct stat st {};
    st.st_ino = ROOT_INODE;
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
    st.st_uid = ::getuid();
    st.st_gid = ::getgid();
    return st;
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    if (parent != ROOT_INODE)
        return (void)fuse_reply_err(req, ENOENT);
    std::u16string wide;
    if (!Utf8ToUtf16(name, wide))
        return (void)fuse_reply_err(req, ENOENT);
    DeviceObject* found = nullptr;
    for (DeviceObject* device : IoReferenceDirectoryDevices(Self(req)->DirectoryKey())) {
        const std::u16string& full = device->Name();
        const std::u16string_view leaf = std::u16string_view(full).substr(full.rfind(u'\\') + 1);
        if (!found && NamesEqual(leaf, wide) && !device->IsInitializing() && !device->IsDeleted()) {
            found = device;
            continue;
        }
        device->Dereference();
    }
    if (!found)
        return (void)fuse_reply_err(req, ENOENT);
    fuse_entry_param entry{};
    entry.ino = found->Inode();
    entry.attr = DeviceAttributes(found);
    found->Dereference();
    fuse_reply_entry(req, &entry); // no caching: devices come and go with mounts
}

void OnGetattr(fuse_req_t req, fuse_ino_t inode, fuse_file_info*)
{
    if (inode == ROOT_INODE) {
        const struct stat st = RootAttributes();
        return (void)fuse_reply_attr(req, &st, 0);
    }
    DeviceObject* device = FindDevice(Self(req), inode);
    if (!device)
        return (void)fuse_reply_err(req, ENOENT);
    const struct stat st = DeviceAttributes(device);
    device->Dereference();
    fuse_reply_attr(req, &st, 0);
}

void OnSetattr(fuse_req_t req, fuse_ino_t inode, struct stat* attr, int toSet, fuse_file_info*)
{
    if (inode == ROOT_INODE)
        return (void)fuse_reply_err(req, EPERM);
    DeviceObject* device = FindDevice(Self(req), inode);
    if (!device)
        return (void)fuse_reply_err(req, ENOENT);
    const struct stat st = DeviceAttributes(device);
    device->Dereference();
    // A disk's length is fixed; owner and mode are the host's. Times are accepted and not kept.
    if (((toSet & FUSE_SET_ATTR_SIZE) && attr->st_size != st.st_size) ||
        (toSet & (FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)))
        return (void)fuse_reply_err(req, EPERM);
    fuse_reply_attr(req, &st, 0);
}

void OnReaddir(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*)
{
    if (inode != ROOT_INODE)
        return (void)fuse_reply_err(req, ENOTDIR);
    struct Entry {
        std::string name;
        fuse_ino_t inode;
        mode_t mode;
    };
    std::vector<Entry> entries{{".", ROOT_INODE, S_IFDIR}, {"..", ROOT_INODE, S_IFDIR}};
    for (DeviceObject* device : IoReferenceDirectoryDevices(Self(req)->DirectoryKey())) {
        if (!device->IsInitializing() && !device->IsDeleted()) {
            const std::u16string& full = device->Name();
            std::string leaf;
            if (Utf16ToUtf8(std::u16string_view(full).substr(full.rfind(u'\\') + 1), leaf))
                entries.push_back({leaf, device->Inode(), S_IFREG});
        }
        device->Dereference();
    }
    std::vector<char> buffer(size);
    std::size_t used = 0;
    for (std::size_t i = std::size_t(offset); i < entries.size(); ++i) {
        struct stat st {};
        st.st_ino = entries[i].inode;
        st.st_mode = entries[i].mode;
        const std::size_t needed =
            fuse_add_direntry(req, buffer.data() + used, size - used, entries[i].name.c_str(), &st, off_t(i + 1));
        if (needed > size - used)
            break;
        used += needed;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void OnOpen(fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi)
{
    if (inode == ROOT_INODE)
        return (void)fuse_reply_err(req, EISDIR);
    DeviceObject* device = FindDevice(Self(req), inode);
    if (!device)
        return (void)fuse_reply_err(req, ENOENT);
    if ((device->Characteristics & FILE_READ_ONLY_DEVICE) && (fi->flags & O_ACCMODE) != O_RDONLY) {
        device->Dereference();
        return (void)fuse_reply_err(req, EROFS);
    }
    DiskLength(device);
    FileObject* file = nullptr;
    const NTSTATUS status = IoOpenDeviceObject(device, &file);
    device->Dereference();
    if (!NT_SUCCESS(status))
        return (void)fuse_reply_err(req, NtStatusToErrno(status));
    fi->fh = reinterpret_cast<std::uint64_t>(file);
    fi->direct_io = 1;
    fi->keep_cache = 0;
    if (fuse_reply_open(req, fi) != 0)
        IoCloseDevice(file); // the opener went away meanwhile
}

void OnRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    IoCloseDevice(reinterpret_cast<FileObject*>(fi->fh));
    fuse_reply_err(req, 0);
}

void OnFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

void FsyncDone(void* context, NTSTATUS status, std::uint64_t)
{
    fuse_reply_err(static_cast<fuse_req_t>(context), NT_SUCCESS(status) ? 0 : NtStatusToErrno(status));
}

// Answered once the device has brought what was written to stable storage (a loop device over
// the file asks this for every flush of the file system on it).
void OnFsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi)
{
    IoSendFlush(reinterpret_cast<FileObject*>(fi->fh), &FsyncDone, req);
}

// A read or write on its way through the disk; the FUSE thread that took it waits for it, so
// that a write needs no copy of the receive buffer and a read's answer is handed to the kernel
// by that thread while the disk's worker goes on with the next request.
struct Transfer {
    Event done{EventType::Notification, false};
    NTSTATUS status = STATUS_PENDING;
    std::uint64_t information = 0;
};

void TransferDone(void* context, NTSTATUS status, std::uint64_t information)
{
    auto* transfer = static_cast<Transfer*>(context);
    transfer->status = status;
    transfer->information = information;
    transfer->done.Set();
}

// The read buffer of the calling FUSE thread, kept from one request to the next.
void* ThreadReadBuffer(std::size_t size)
{
    struct Buffer {
        void* data = nullptr;
        std::size_t size = 0;
        ~Buffer() { std::free(data); }
    };
    thread_local Buffer buffer;
    if (buffer.size < size) {
        std::free(buffer.data);
        buffer.size = (size + 4095) / 4096 * 4096;
        buffer.data = std::aligned_alloc(4096, buffer.size);
        if (!buffer.data)
            buffer.size = 0;
    }
    return buffer.data;
}

constexpr std::uint64_t SECTOR = 512;

bool Aligned(std::uint64_t offset, std::size_t length) { return offset % SECTOR == 0 && length % SECTOR == 0; }

// The part of [offset, offset + size) inside the disk. An aligned request is clamped as a block
// device clamps it (whole sectors up to the end); any other request to the byte.
std::size_t ClampToDisk(FileObject* file, std::uint64_t offset, std::size_t size)
{
    const auto length = std::uint64_t(std::max<std::int64_t>(file->Device->CachedLength.load(), 0));
    if (offset >= length)
        return 0;
    if (length - offset >= size)
        return size;
    if (offset % SECTOR != 0)
        return std::size_t(length - offset);
    return std::size_t((length - offset) / SECTOR * SECTOR);
}

// One read of the device, waited for; the byte count it moved or the failure.
NTSTATUS DeviceRead(FileObject* file, std::uint64_t offset, void* buffer, std::size_t length, std::uint64_t* moved)
{
    Transfer transfer;
    IoSendReadWrite(file, false, offset, buffer, std::uint32_t(length), &TransferDone, &transfer);
    transfer.done.Wait();
    *moved = transfer.information;
    return transfer.status;
}

void OnRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi)
{
    auto* file = reinterpret_cast<FileObject*>(fi->fh);
    const std::size_t length = offset < 0 ? 0 : ClampToDisk(file, std::uint64_t(offset), size);
    if (length == 0)
        return (void)fuse_reply_buf(req, nullptr, 0);
    // An unaligned read takes the sectors that cover it and answers with the wanted bytes.
    const std::uint64_t first = std::uint64_t(offset) / SECTOR * SECTOR;
    const std::size_t skip = std::size_t(std::uint64_t(offset) - first);
    const std::size_t covering = (skip + length + SECTOR - 1) / SECTOR * SECTOR;
    void* buffer = ThreadReadBuffer(covering);
    if (!buffer)
        return (void)fuse_reply_err(req, ENOMEM);
    std::uint64_t moved = 0;
    const NTSTATUS status = DeviceRead(file, first, buffer, covering, &moved);
    if (!NT_SUCCESS(status))
        return (void)fuse_reply_err(req, NtStatusToErrno(status));
    const std::size_t answer = moved > skip ? std::min(length, std::size_t(moved) - skip) : 0;
    fuse_reply_buf(req, static_cast<const char*>(buffer) + skip, answer);
}

// A write that starts or ends inside a sector goes to the disk as one partial-sector write,
// which the disk's worker merges into the sectors it covers: ordered there with every other
// write to the disk, none of them can land between its read and its write of a sector.
void OnWrite(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset, fuse_file_info* fi)
{
    auto* file = reinterpret_cast<FileObject*>(fi->fh);
    const std::size_t length = offset < 0 ? 0 : ClampToDisk(file, std::uint64_t(offset), size);
    if (length == 0)
        return (void)fuse_reply_err(req, size == 0 ? 0 : ENOSPC);
    // The receive buffer stays ours until this returns; a write never changes its buffer.
    Transfer transfer;
    if (Aligned(std::uint64_t(offset), length))
        IoSendReadWrite(file, true, std::uint64_t(offset), const_cast<char*>(data), std::uint32_t(length),
                        &TransferDone, &transfer);
    else
        IoSendPartialSectorWrite(file, std::uint64_t(offset), data, std::uint32_t(length), &TransferDone, &transfer);
    transfer.done.Wait();
    if (!NT_SUCCESS(transfer.status))
        return (void)fuse_reply_err(req, NtStatusToErrno(transfer.status));
    fuse_reply_write(req, transfer.information);
}

void OnInit(void*, fuse_conn_info* conn)
{
    conn->max_write = 1u << 20;
    conn->max_read = 1u << 20;
    conn->max_readahead = 0;
    conn->want &= ~unsigned(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
}

const fuse_lowlevel_ops* Operations()
{
    static const fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        o.init = &OnInit;
        o.lookup = &OnLookup;
        o.getattr = &OnGetattr;
        o.setattr = &OnSetattr;
        o.readdir = &OnReaddir;
        o.open = &OnOpen;
        o.release = &OnRelease;
        o.flush = &OnFlush;
        o.fsync = &OnFsync;
        o.read = &OnRead;
        o.write = &OnWrite;
        return o;
    }();
    return &ops;
}

} // namespace

FuseDirectory::FuseDirectory(std::u16string directoryKey, std::filesystem::path mountPoint)
    : m_key(std::move(directoryKey)), m_mountPoint(std::move(mountPoint))
{
}

FuseDirectory::~FuseDirectory() { Stop(); }

NTSTATUS FuseDirectory::Start()
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
        return STATUS_NO_SUCH_DEVICE;
    const char* argv[] = {"quillon40", "-o", "fsname=quillon,subtype=quillon,max_read=1048576"};
    fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
    m_session = fuse_session_new(&args, Operations(), sizeof(fuse_lowlevel_ops), this);
    fuse_opt_free_args(&args); // what the session added to the arguments
    if (!m_session)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (fuse_session_mount(m_session, m_mountPoint.c_str()) != 0) {
        fuse_session_destroy(m_session);
        m_session = nullptr;
        return STATUS_NO_SUCH_DEVICE;
    }
    m_mounted = true;
    m_loop = std::thread([this] {
        // The session's threads, which libfuse creates from this one and which inherit its name
        // and flags, serve the writeback of loop devices over the disk files.
        pthread_setname_np(pthread_self(), "qx-fuse");
        KeMarkIoFlusher(); // a refusal is not an error
        fuse_loop_config* config = fuse_loop_cfg_create();
        fuse_loop_cfg_set_max_threads(config, 16);
        fuse_loop_cfg_set_idle_threads(config, 8); // threads wait for their disk requests
        fuse_session_loop_mt(m_session, config);
        fuse_loop_cfg_destroy(config);
        m_loopEnded.store(true);
    });
    return STATUS_SUCCESS;
}

void FuseDirectory::Stop()
{
    if (!m_session)
        return;
    fuse_session_exit(m_session);
    if (m_mounted) {
        fuse_session_unmount(m_session);
        m_mounted = false;
    }
    // A file still open elsewhere keeps the connection until it is closed; do not wait forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!m_loopEnded.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (m_loopEnded.load()) {
        m_loop.join();
        fuse_session_destroy(m_session);
    } else {
        m_loop.detach(); // the process is ending; the session stays with its thread
    }
    m_session = nullptr;
}

bool DetachStaleMount(const std::filesystem::path& mountPoint)
{
    if (::umount2(mountPoint.c_str(), MNT_DETACH) == 0)
        return true;
    if (errno == EINVAL || errno == ENOENT)
        return true; // not a mount point
    // Not root: ask the setuid helper.
    pid_t pid = 0;
    const char* argv[] = {"fusermount3", "-u", "-z", "-q", mountPoint.c_str(), nullptr};
    if (::posix_spawnp(&pid, "fusermount3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace Kernel
