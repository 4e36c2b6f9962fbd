#define FUSE_USE_VERSION 312
#include "platform/kernel/FuseDiskFile.h"

#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <malloc.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel/Device.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/kernel/DiskIoctl.h"
#include "platform/kernel/FuseRequestHandOff.h"
#include "platform/kernel/KernelThread.h"
#include "platform/kernel/TransferBuffers.h"
#include "platform/system/ScopedFd.h"

extern char** environ;

namespace Kernel {

namespace {

constexpr std::uint64_t SECTOR = 512;
constexpr std::size_t MAX_TRANSFER = 1u << 20;
// A request's header and, for an unaligned read, the sectors around it fit beside the data.
constexpr std::size_t BUFFER_SIZE = MAX_TRANSFER + 8192;
constexpr unsigned THREADS = 2;
// Requests of one disk that may wait for the device at once: the loop device's asynchronous
// direct I/O arrives as background requests, so this is the connection's background limit too.
constexpr unsigned IN_FLIGHT = 16;
// Read-ahead on the disk file, for sequential reads through its cache.
constexpr unsigned READ_AHEAD = 1u << 20;
// The disk's length cannot change while it is served: attributes stay valid this long.
constexpr double ATTRIBUTES_VALID = 86400.0;

} // namespace

class FuseDiskFile::Session {
public:
    explicit Session(DeviceObject* disk) : device(disk) {}

    // A read or write handed to the device: answered and its buffer given back on completion.
    struct Transfer {
        Session* session;
        fuse_req_t request;
        TransferBuffers::Buffer* buffer;
        std::size_t skip;   // read: where the wanted bytes start in the buffer
        std::size_t length; // read: how many are wanted
    };

    // Threads: set by Start before the serving threads start, read-only until Stop has joined them.
    DeviceObject* device;
    fuse_session* fuse = nullptr;
    bool mounted = false;
    Platform::ScopedFd stopEvent;     // written to by Stop
    std::vector<std::thread> threads; // Start's and Stop's (the owner's) only

    std::atomic<bool> lengthAnnounced{false}; // atomic: the kernel knows the disk file's size
    TransferBuffers buffers;                  // guarded by its own lock
    // One per buffer, by its index: belongs to whoever holds the buffer (the handler that took it,
    // then the completion that answers).
    std::vector<Transfer> transfers;

    std::mutex inFlightLock;
    std::condition_variable inFlightDone;
    unsigned inFlight = 0; // guarded by inFlightLock

    // The opens of the file not released yet (guarded by openLock). A release the kernel sends
    // after the session has stopped never arrives (a loop device lets its file go late): the
    // session closes those opens when it ends.
    std::mutex openLock;
    std::vector<FileObject*> opens; // guarded by openLock

    void Opened(FileObject* file)
    {
        std::lock_guard guard(openLock);
        opens.push_back(file);
    }
    void Close(FileObject* file)
    {
        {
            std::lock_guard guard(openLock);
            std::erase(opens, file);
        }
        IoCloseDevice(file);
    }

    void Serve();
    Transfer* Begin(fuse_req_t request, TransferBuffers::Buffer* buffer)
    {
        {
            std::lock_guard guard(inFlightLock);
            ++inFlight;
        }
        Transfer* transfer = &transfers[buffer->index];
        *transfer = {this, request, buffer, 0, 0};
        return transfer;
    }
    // After the answer: nothing of the session is touched once the last transfer has ended.
    void End(Transfer* transfer)
    {
        buffers.Give(transfer->buffer);
        std::lock_guard guard(inFlightLock);
        --inFlight;
        inFlightDone.notify_all();
    }
    void WaitForTransfers()
    {
        std::unique_lock guard(inFlightLock);
        inFlightDone.wait(guard, [this] { return inFlight == 0; });
    }
};

namespace {

using Session = FuseDiskFile::Session;

Session* SessionOf(fuse_req_t req) { return static_cast<Session*>(fuse_req_userdata(req)); }

// The buffer the calling thread received the current request into; a handler that keeps it for
// a transfer takes it, and the thread then takes a new one for the next request.
thread_local TransferBuffers::Buffer* t_received = nullptr;

// The hand-off rule at the handler table, checked per request where assertions are (the
// sanitizer build); without them these calls are empty.
#ifndef NDEBUG
thread_local FuseRequestHandOff t_handOff;
void BeginHandOff() { t_handOff.Begin(); }
void EnterHandOff() { t_handOff.Enter(); }
void NoteHandOff(FuseRequestHandOff::Outcome outcome) { t_handOff.Note(outcome); }
void EndHandOff() { t_handOff.End(); }
#else
void BeginHandOff() {}
void EnterHandOff() {}
void NoteHandOff(FuseRequestHandOff::Outcome) {}
void EndHandOff() {}
#endif

// A handler keeps the buffer its request was received into, to answer later.
TransferBuffers::Buffer* TakeReceived()
{
    NoteHandOff(FuseRequestHandOff::Outcome::Taken);
    return std::exchange(t_received, nullptr);
}

// A handler answers its request now: reply is the fuse_reply_* function, with its arguments.
template <class Reply, class... Arguments>
int AnswerNow(Reply reply, fuse_req_t req, Arguments... arguments)
{
    NoteHandOff(FuseRequestHandOff::Outcome::Answered);
    return reply(req, arguments...);
}

// A handler that needs no buffer leaves its answer to the completion of the device request.
void AnswerLater() { NoteHandOff(FuseRequestHandOff::Outcome::Deferred); }

// Every handler of the table is entered through this, so that the check knows a handler had it.
template <auto Handler>
struct Entered;
template <class... Arguments, void (*Handler)(fuse_req_t, Arguments...)>
struct Entered<Handler> {
    static void Call(fuse_req_t req, Arguments... arguments)
    {
        EnterHandOff();
        Handler(req, arguments...);
    }
};

bool Usable(DeviceObject* device) { return !device->IsInitializing() && !device->IsDeleted(); }

std::int64_t DiskLength(DeviceObject* device)
{
    std::int64_t length = device->CachedLength.load();
    if (length >= 0)
        return length;
    if (!Usable(device))
        return 0;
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

// With the write-back cache the kernel keeps the file's size itself and takes none from the
// attributes, and the session's root starts out empty. Once the disk is ready its last sector is
// read through the device and stored into the file's cache, which makes the size the disk's
// length in whole sectors (what a loop device over the file uses). The sector is the disk's own
// content, so the cache stays true. Read through the open given, else through one of its own.
void AnnounceLength(Session* session, FileObject* opened = nullptr)
{
    if (session->lengthAnnounced.load())
        return;
    // Whole sectors only: bytes of a last partial sector cannot be read through the device.
    const std::uint64_t length = std::uint64_t(DiskLength(session->device)) / SECTOR * SECTOR;
    if (length < SECTOR)
        return;
    FileObject* file = opened;
    if (!file && !NT_SUCCESS(IoOpenDeviceObject(session->device, &file)))
        return;
    std::uint8_t sector[SECTOR];
    std::uint64_t moved = 0;
    const NTSTATUS status = IoReadDevice(file, length - SECTOR, sector, SECTOR, &moved);
    if (file != opened)
        IoCloseDevice(file);
    if (NT_SUCCESS(status) && moved == SECTOR) {
        fuse_bufvec data{.count = 1,
                         .idx = 0,
                         .off = 0,
                         .buf = {{.size = SECTOR, .flags = fuse_buf_flags(0), .mem = nullptr, .fd = -1, .pos = 0}}};
        data.buf[0].mem = sector;
        if (fuse_lowlevel_notify_store(session->fuse, FUSE_ROOT_ID, off_t(length - SECTOR), &data,
                                       fuse_buf_copy_flags(0)) == 0)
            session->lengthAnnounced.store(true);
    }
    ::explicit_bzero(sector, sizeof sector); // plaintext
}

struct stat DiskAttributes(DeviceObject* device)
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

void OnGetattr(fuse_req_t req, fuse_ino_t, fuse_file_info*)
{
    Session* session = SessionOf(req);
    AnnounceLength(session);
    const struct stat st = DiskAttributes(session->device);
    // Not kept before the length is known, which is once the disk is ready.
    AnswerNow(fuse_reply_attr, req, &st, session->lengthAnnounced.load() ? ATTRIBUTES_VALID : 0);
}

void OnSetattr(fuse_req_t req, fuse_ino_t, struct stat* attr, int toSet, fuse_file_info*)
{
    const struct stat st = DiskAttributes(SessionOf(req)->device);
    // A disk's length is fixed; owner and mode are the host's. Times are accepted and not kept.
    if (((toSet & FUSE_SET_ATTR_SIZE) && attr->st_size != st.st_size) ||
        (toSet & (FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)))
        return (void)AnswerNow(fuse_reply_err, req, EPERM);
    AnswerNow(fuse_reply_attr, req, &st, 0.0);
}

void OnOpen(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    Session* session = SessionOf(req);
    DeviceObject* device = session->device;
    if (!Usable(device))
        return (void)AnswerNow(fuse_reply_err, req, ENXIO);
    if ((device->Characteristics & FILE_READ_ONLY_DEVICE) && (fi->flags & O_ACCMODE) != O_RDONLY)
        return (void)AnswerNow(fuse_reply_err, req, EROFS);
    FileObject* file = nullptr;
    const NTSTATUS status = IoOpenDeviceObject(device, &file);
    if (!NT_SUCCESS(status))
        return (void)AnswerNow(fuse_reply_err, req, NtStatusToErrno(status));
    AnnounceLength(session, file);
    fi->fh = reinterpret_cast<std::uint64_t>(file);
    // Through the file's cache when the device allows it (see the header); else every read and
    // write reaches the device and is answered by it.
    const bool cached = device->CacheWrites.load();
    fi->direct_io = cached ? 0 : 1;
    fi->keep_cache = cached ? 1 : 0; // the disk changes through this file only
    session->Opened(file);           // before the answer: the release may follow at once on another thread
    if (AnswerNow(fuse_reply_open, req, static_cast<const fuse_file_info*>(fi)) != 0)
        session->Close(file); // the opener went away meanwhile
}

void OnRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    SessionOf(req)->Close(reinterpret_cast<FileObject*>(fi->fh));
    AnswerNow(fuse_reply_err, req, 0);
}

void OnFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { AnswerNow(fuse_reply_err, req, 0); }

void FsyncDone(void* context, NTSTATUS status, std::uint64_t)
{
    fuse_reply_err(static_cast<fuse_req_t>(context), NT_SUCCESS(status) ? 0 : NtStatusToErrno(status));
}

// Answered once the device has brought every write it completed before to stable storage (a
// loop device over the file asks this for every flush of the file system on it).
void OnFsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi)
{
    AnswerLater();
    IoSendFlush(reinterpret_cast<FileObject*>(fi->fh), &FsyncDone, req);
}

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

void ReadDone(void* context, NTSTATUS status, std::uint64_t moved)
{
    auto* transfer = static_cast<Session::Transfer*>(context);
    if (!NT_SUCCESS(status)) {
        fuse_reply_err(transfer->request, NtStatusToErrno(status));
    } else {
        const std::size_t skip = transfer->skip;
        const std::size_t answer = moved > skip ? std::min(transfer->length, std::size_t(moved) - skip) : 0;
        fuse_reply_buf(transfer->request, reinterpret_cast<const char*>(transfer->buffer->data) + skip, answer);
    }
    transfer->session->End(transfer);
}

// An unaligned read takes the sectors that cover it into the buffer the request came in and
// answers with the wanted bytes.
void OnRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi)
{
    auto* file = reinterpret_cast<FileObject*>(fi->fh);
    const std::size_t length = offset < 0 ? 0 : ClampToDisk(file, std::uint64_t(offset), std::min(size, MAX_TRANSFER));
    if (length == 0)
        return (void)AnswerNow(fuse_reply_buf, req, static_cast<const char*>(nullptr), std::size_t(0));
    const std::uint64_t first = std::uint64_t(offset) / SECTOR * SECTOR;
    const std::size_t skip = std::size_t(std::uint64_t(offset) - first);
    const std::size_t covering = (skip + length + SECTOR - 1) / SECTOR * SECTOR;
    TransferBuffers::Buffer* buffer = TakeReceived();
    TransferBuffers::NoteUsed(buffer, covering);
    Session::Transfer* transfer = SessionOf(req)->Begin(req, buffer);
    transfer->skip = skip;
    transfer->length = length;
    IoSendReadWrite(file, false, first, buffer->data, std::uint32_t(covering), &ReadDone, transfer);
}

void WriteDone(void* context, NTSTATUS status, std::uint64_t moved)
{
    auto* transfer = static_cast<Session::Transfer*>(context);
    if (!NT_SUCCESS(status))
        fuse_reply_err(transfer->request, NtStatusToErrno(status));
    else
        fuse_reply_write(transfer->request, moved);
    transfer->session->End(transfer);
}

// The data stays in the buffer it was received into until the device has written it. A write
// that starts or ends inside a sector goes to the disk as one partial-sector write, which the
// disk merges into the sectors it covers, ordered with every other write to the disk.
void OnWrite(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset, fuse_file_info* fi)
{
    auto* file = reinterpret_cast<FileObject*>(fi->fh);
    const std::size_t length = offset < 0 ? 0 : ClampToDisk(file, std::uint64_t(offset), size);
    if (length == 0)
        return (void)AnswerNow(fuse_reply_err, req, size == 0 ? 0 : ENOSPC);
    Session::Transfer* transfer = SessionOf(req)->Begin(req, TakeReceived());
    if (Aligned(std::uint64_t(offset), length))
        IoSendReadWrite(file, true, std::uint64_t(offset), const_cast<char*>(data), std::uint32_t(length), &WriteDone,
                        transfer);
    else
        IoSendPartialSectorWrite(file, std::uint64_t(offset), data, std::uint32_t(length), &WriteDone, transfer);
}

void OnInit(void*, fuse_conn_info* conn)
{
    conn->max_write = MAX_TRANSFER;
    conn->max_read = MAX_TRANSFER;
    conn->max_readahead = READ_AHEAD;
    conn->want &= ~unsigned(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
    // Writes through the cache go to the device at write-back and at every fsync. Nothing but
    // this file changes the disk, so the cache is not dropped when attributes are asked.
    if (conn->capable & FUSE_CAP_WRITEBACK_CACHE)
        conn->want |= FUSE_CAP_WRITEBACK_CACHE;
    conn->want &= ~unsigned(FUSE_CAP_AUTO_INVAL_DATA);
    if (conn->capable & FUSE_CAP_ASYNC_DIO)
        conn->want |= FUSE_CAP_ASYNC_DIO;
    conn->max_background = IN_FLIGHT;
    conn->congestion_threshold = IN_FLIGHT * 3 / 4;
}

// The table of handlers. Each request is answered exactly once: at once in its handler
// (AnswerNow), or later from the completion of the device request it became, on whatever thread
// completes it. A handler that answers later keeps the buffer the request was received into
// (TakeReceived, once) until its completion has answered, or, needing none, says so (AnswerLater);
// the receiving thread then takes a fresh buffer for the next request. Where assertions are, the
// receiving thread checks that every request a handler had got exactly one of the three.
const fuse_lowlevel_ops* Operations()
{
    static const fuse_lowlevel_ops ops = [] {
        fuse_lowlevel_ops o{};
        o.init = &OnInit; // answered by libfuse
        o.getattr = &Entered<&OnGetattr>::Call;
        o.setattr = &Entered<&OnSetattr>::Call;
        o.open = &Entered<&OnOpen>::Call;
        o.release = &Entered<&OnRelease>::Call;
        o.flush = &Entered<&OnFlush>::Call;
        o.fsync = &Entered<&OnFsync>::Call;
        o.read = &Entered<&OnRead>::Call;
        o.write = &Entered<&OnWrite>::Call;
        return o;
    }();
    return &ops;
}

// The kernel holds a FUSE connection to a strict share of 1 % of the dirty-page limit, against
// servers it cannot trust. This one is the driver: its disk file gets the limits of any block
// device, so that writes are taken at memory speed as on a loop device over a plain file, and the
// read-ahead the connection asked for, which the kernel caps at its default (128 KiB) unless the
// device allows more; a file opened later (the loop device's) reads ahead in whole requests. Asked
// without a request (the session does not serve yet); a kernel without these settings keeps its own.
void SetBlockDeviceLimits(const std::filesystem::path& mountPoint)
{
    struct statx st {};
    if (::statx(AT_FDCWD, mountPoint.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE, &st) != 0)
        return;
    const std::string bdi =
        "/sys/class/bdi/" + std::to_string(st.stx_dev_major) + ":" + std::to_string(st.stx_dev_minor) + "/";
    const std::string readAhead = std::to_string(READ_AHEAD / 1024);
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"strict_limit", "0"},
                                      {"max_ratio", "100"},
                                      {"read_ahead_kb", readAhead}}) {
        const Platform::ScopedFd fd(::open((bdi + name).c_str(), O_WRONLY | O_CLOEXEC));
        if (fd.Get() >= 0)
            (void)!::write(fd.Get(), value.data(), value.size());
    }
}

} // namespace

// One serving thread: takes a free buffer of the disk, receives the next request into it and
// processes it. Waiting for a buffer waits for this disk's own transfers, never another disk's.
// A request wakes one waiting thread (an exclusive wait), the stop event all of them.
void FuseDiskFile::Session::Serve()
{
    const int fd = fuse_session_fd(fuse);
    const Platform::ScopedFd events(::epoll_create1(EPOLL_CLOEXEC));
    if (events.Get() < 0)
        return;
    epoll_event request{EPOLLIN | EPOLLEXCLUSIVE, {.fd = fd}};
    epoll_event stop{EPOLLIN, {.fd = stopEvent.Get()}};
    if (::epoll_ctl(events.Get(), EPOLL_CTL_ADD, fd, &request) != 0 ||
        ::epoll_ctl(events.Get(), EPOLL_CTL_ADD, stopEvent.Get(), &stop) != 0)
        return;
    for (;;) {
        epoll_event ready[2];
        const int count = ::epoll_wait(events.Get(), ready, 2, -1);
        if (count < 0 && errno == EINTR)
            continue;
        bool stopping = count < 0, ended = false;
        for (int i = 0; i < count; ++i) {
            stopping |= ready[i].data.fd == stopEvent.Get();
            ended |= ready[i].data.fd == fd && (ready[i].events & (EPOLLERR | EPOLLHUP)) != 0;
        }
        if (stopping || ended) // asked to stop, or the connection ended
            break;
        TransferBuffers::Buffer* buffer = buffers.Take();
        if (!buffer)
            break;
        fuse_buf received{};
        received.mem = buffer->data;
        received.size = buffers.Size();
        const int result = fuse_session_receive_buf(fuse, &received);
        if (result <= 0) {
            buffers.Give(buffer);
            if (result == -EINTR || result == -EAGAIN)
                continue; // another thread took the request
            break;
        }
        TransferBuffers::NoteUsed(buffer, std::size_t(result));
        t_received = buffer;
        BeginHandOff();
        fuse_session_process_buf(fuse, &received);
        EndHandOff();
        // Still here unless a handler took it (null then, which is normal).
        if (TransferBuffers::Buffer* unused = std::exchange(t_received, nullptr))
            buffers.Give(unused);
    }
}

FuseDiskFile::FuseDiskFile(DeviceObject* device, std::filesystem::path path) : device_(device), path_(std::move(path))
{
}

FuseDiskFile::~FuseDiskFile() { Stop(); }

bool FuseAvailable() { return ::access("/dev/fuse", R_OK | W_OK) == 0; }

NTSTATUS FuseDiskFile::Start()
{
    if (!FuseAvailable())
        return STATUS_NO_SUCH_DEVICE;
    if (Platform::ScopedFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)).Get() < 0)
        return errno == EEXIST ? STATUS_OBJECT_NAME_COLLISION : StatusFromErrno(errno);

    auto session = std::make_unique<Session>(device_);
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    session->transfers.resize(IN_FLIGHT + THREADS);
    session->stopEvent.Reset(::eventfd(0, EFD_CLOEXEC));
    if (session->stopEvent.Get() >= 0 && session->buffers.Create(IN_FLIGHT + THREADS, BUFFER_SIZE)) {
        const char* argv[] = {"quillon40", "-o", "fsname=quillon,subtype=quillon,max_read=1048576"};
        fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
        session->fuse = fuse_session_new(&args, Operations(), sizeof(fuse_lowlevel_ops), session.get());
        fuse_opt_free_args(&args); // what the session added to the arguments
    }
    if (session->fuse) {
        // The root's type is the mount point's: a regular file.
        if (fuse_session_mount(session->fuse, path_.c_str()) == 0) {
            session->mounted = true;
            const int fd = fuse_session_fd(session->fuse);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); // threads wait in epoll, one takes each request
            SetBlockDeviceLimits(path_);
            status = STATUS_SUCCESS;
        } else {
            status = STATUS_NO_SUCH_DEVICE;
        }
    }
    session_ = std::move(session);
    if (!NT_SUCCESS(status)) {
        Stop();
        return status;
    }
    for (unsigned i = 0; i < THREADS; ++i)
        session_->threads.emplace_back([s = session_.get()] {
            // The session serves the writeback of the loop device over its disk file.
            pthread_setname_np(pthread_self(), "qx-fuse");
            KeMarkIoFlusher(); // a refusal is not an error
            s->Serve();
        });
    return STATUS_SUCCESS;
}

void FuseDiskFile::Stop()
{
    if (!session_)
        return;
    Session& session = *session_;
    // The file's cache goes first, while the threads still answer: a program that still holds
    // the file must not read the disk's plaintext from it once the disk is gone. Cached writes
    // still there fail against the stopped device (the dismount flushed what it could).
    if (session.mounted && !session.threads.empty())
        fuse_lowlevel_notify_inval_inode(session.fuse, FUSE_ROOT_ID, 0, 0);
    if (session.stopEvent.Get() >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(session.stopEvent.Get(), &one, sizeof one);
    }
    session.buffers.Close();
    for (std::thread& thread : session.threads)
        thread.join();
    // The device answers every request it was handed; replies go out before the connection does.
    session.WaitForTransfers();
    if (session.fuse) {
        if (session.mounted)
            fuse_session_unmount(session.fuse); // closes the connection, then a lazy unmount
        fuse_session_destroy(session.fuse);
    }
    // No request comes any more: opens whose release did not arrive are closed here.
    for (FileObject* file : std::vector<FileObject*>(session.opens))
        session.Close(file);
    session.stopEvent.Reset();
    session.buffers.Destroy();
    session_.reset();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
    // What the disk's threads freed goes back to the system with the disk, not at the next
    // growth of the heap (a mount's workers come and go with their allocator arenas).
    ::malloc_trim(0);
}

bool DetachStaleMount(const std::filesystem::path& mountPoint)
{
    if (::umount2(mountPoint.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0)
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
