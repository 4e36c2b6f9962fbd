/*
 * Serves NT-style file calls on Linux descriptors: a name is parsed to a path, opened, checked and
 * locked, and the FileObject made from it is what later calls find behind the handle. The open
 * settles whether direct I/O is used and with which alignments; reads and writes consult those
 * fields to choose between the caller's buffer and an aligned detour. The Zw calls put their
 * status both in the status block and in the return value, with errno translated. On first request
 * a file also gets a storage device, which answers length, geometry and volume requests over the
 * same descriptor and is deleted before that descriptor closes.
 */
#include "platform/kernel/KernelFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/kernel/DiskIoctl.h"
#include "platform/kernel/ObjectNamespace.h"
#include "platform/kernel/Volume.h"

namespace Kernel {

namespace {

constexpr std::int64_t EPOCH_DIFFERENCE_SECONDS = 11644473600LL; // 1601-01-01 to 1970-01-01

// NT time counts units of 100 ns from 1601. One second and 250 ns after the start of 1970 gives
// 11644473601 * 10000000 + 2 = 116444736010000002; what is left below 100 ns is dropped.
std::int64_t ToNtTime(const statx_timestamp& t)
{
    return (std::int64_t(t.tv_sec) + EPOCH_DIFFERENCE_SECONDS) * 10000000LL + std::int64_t(t.tv_nsec / 100);
}

timespec FromNtTime(std::int64_t t)
{
    // Both values mean "leave this time as it is", which UTIME_OMIT tells futimens.
    if (t == 0 || t == -1)
        return timespec{0, UTIME_OMIT};
    const std::int64_t units = t - EPOCH_DIFFERENCE_SECONDS * 10000000LL;
    std::int64_t seconds = units / 10000000LL;
    std::int64_t rest = units % 10000000LL;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest, which tv_nsec
    // may not hold. For units = -1 the quotient is 0 and the rest -1; they become -1 second and
    // 9999999 units, that is 999999900 ns.
    if (rest < 0) {
        rest += 10000000LL;
        --seconds;
    }
    return timespec{seconds, long(rest * 100)};
}

// What the storage device of a file knows of it.
struct StorageExtension {
    // Borrowed: the FileObject owns and closes it, so the device must not outlive the file.
    int fd;
    // Zero for a file opened by a Linux path; volume requests are then refused.
    char16_t volumeLetter;
};

// The storage device behind a file: a host driver answering the length questions, and the
// volume requests of a drive letter.
DriverObject* StorageDriver()
{
    // Built once, on the first call, and shared by the storage devices of all files; what differs
    // from file to file is in the device extension.
    static DriverObject* driver = [] {
        DriverObject* d = IoCreateDriverObject(u"\\Driver\\Storage");
        d->MajorFunction[IRP_MJ_FILE_SYSTEM_CONTROL] = [](DeviceObject* device, Irp* irp) -> NTSTATUS {
            const auto* storage = static_cast<StorageExtension*>(device->DeviceExtension);
            const char16_t letter = storage->volumeLetter;
            NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
            // Without a drive letter, or with another minor function, the request keeps the
            // refusal set above. Locking needs the descriptor as well as the letter, dismounting
            // the letter alone.
            if (letter && irp->MinorFunction == IRP_MN_USER_FS_REQUEST) {
                if (irp->IoControlCode == FSCTL_LOCK_VOLUME)
                    status = Volume::Lock(letter, storage->fd);
                else if (irp->IoControlCode == FSCTL_DISMOUNT_VOLUME)
                    status = Volume::Dismount(letter);
            }
            irp->IoStatus = {status, 0};
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return status;
        };
        d->MajorFunction[IRP_MJ_DEVICE_CONTROL] = [](DeviceObject* device, Irp* irp) -> NTSTATUS {
            const int fd = static_cast<StorageExtension*>(device->DeviceExtension)->fd;
            // Stays the answer for an unknown control code and for a failed ioctl alike. A regular
            // file therefore has no length here, because BLKGETSIZE64 works on block devices only.
            NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
            irp->IoStatus.Information = 0;
            std::uint64_t size = 0;
            if (irp->IoControlCode == IOCTL_DISK_GET_LENGTH_INFO) {
                if (irp->OutputBufferLength < sizeof(GET_LENGTH_INFORMATION)) {
                    status = STATUS_BUFFER_TOO_SMALL;
                } else if (::ioctl(fd, BLKGETSIZE64, &size) == 0) {
                    GET_LENGTH_INFORMATION info{std::int64_t(size)};
                    std::memcpy(irp->SystemBuffer, &info, sizeof info);
                    irp->IoStatus.Information = sizeof info;
                    status = STATUS_SUCCESS;
                }
            } else if (irp->IoControlCode == IOCTL_DISK_GET_DRIVE_GEOMETRY) {
                // Heads, sectors and sector size are divisors below, so a device that reports zero
                // for one of them is refused instead of dividing by zero.
                hd_geometry geometry{};
                int sectorSize = 0;
                if (irp->OutputBufferLength < sizeof(DISK_GEOMETRY)) {
                    status = STATUS_BUFFER_TOO_SMALL;
                } else if (::ioctl(fd, HDIO_GETGEO, &geometry) == 0 && ::ioctl(fd, BLKSSZGET, &sectorSize) == 0 &&
                           ::ioctl(fd, BLKGETSIZE64, &size) == 0 && geometry.heads && geometry.sectors &&
                           sectorSize > 0) {
                    DISK_GEOMETRY answer{};
                    answer.BytesPerSector = std::uint32_t(sectorSize);
                    answer.SectorsPerTrack = geometry.sectors;
                    answer.TracksPerCylinder = geometry.heads;
                    answer.MediaType = FixedMedia;
                    // Computed from the size, because the cylinder field of hd_geometry is too
                    // narrow for large disks. With 512-byte sectors, 63 sectors and 255 heads a
                    // cylinder is 8225280 bytes, so 1 GiB gives 130; the partial cylinder at the
                    // end is not counted.
                    answer.Cylinders =
                        std::int64_t(size / (std::uint64_t(sectorSize) * geometry.sectors * geometry.heads));
                    std::memcpy(irp->SystemBuffer, &answer, sizeof answer);
                    irp->IoStatus.Information = sizeof answer;
                    status = STATUS_SUCCESS;
                }
            }
            irp->IoStatus.Status = status;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            // Returned from the local variable, since the completion may have freed the request.
            return status;
        };
        return d;
    }();
    return driver;
}

FileObject* FileFromHandle(HANDLE handle)
{
    // The cast turns null and handles of other object kinds into null, so callers need one check
    // for every bad handle.
    auto* file = dynamic_cast<FileObject*>(handle);
    return (file && file->Fd.Get() >= 0) ? file : nullptr;
}

// True only for a direct file whose buffer address, length or offset breaks an alignment. With 512
// for both, a transfer of 100 bytes needs the detour, and so does one at offset 700; a buffered
// file takes any values.
bool NeedsBounce(const FileObject* file, const void* buffer, std::uint32_t length, std::uint64_t offset)
{
    return file->Direct && (reinterpret_cast<std::uintptr_t>(buffer) % file->MemoryAlignment != 0 ||
                            length % file->OffsetAlignment != 0 || offset % file->OffsetAlignment != 0);
}

} // namespace

FileObject::~FileObject()
{
    if (Storage) {
        IoDeleteDevice(Storage);
        Storage = nullptr;
    }
    Fd.Reset(); // after the storage device that used it; drops the flock too
    if (Device)
        Device->Dereference();
}

NTSTATUS ZwCreateFile(HANDLE* handle, std::uint32_t access, std::u16string_view name, std::uint32_t,
                      IoStatusBlock* ioStatus, std::uint32_t, std::uint32_t shareAccess, std::uint32_t disposition,
                      std::uint32_t options)
{
    ioStatus->Information = 0;
    ObjectName parsed;
    NTSTATUS status = ParseObjectName(name, parsed);
    if (status != STATUS_SUCCESS)
        return ioStatus->Status = status;

    // Only these rights open the descriptor for writing; any other access opens it read-only.
    const bool write = (access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0;
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, as the file type is
    // checked only afterwards; it is cleared once the type is accepted. O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (disposition) {
    case FILE_OPEN:
        break;
    case FILE_CREATE:
        // O_EXCL makes the open fail when the name already exists.
        flags |= O_CREAT | O_EXCL;
        break;
    case FILE_OPEN_IF:
        flags |= O_CREAT;
        break;
    case FILE_OVERWRITE:
        // No O_CREAT here: a missing file is an error, unlike with FILE_OVERWRITE_IF.
        flags |= O_TRUNC;
        break;
    case FILE_SUPERSEDE:
    case FILE_OVERWRITE_IF:
        flags |= O_CREAT | O_TRUNC;
        break;
    default:
        return ioStatus->Status = STATUS_INVALID_PARAMETER;
    }
    if (options & FILE_DIRECTORY_FILE)
        flags |= O_DIRECTORY;
    const bool wantDirect = (options & FILE_NO_INTERMEDIATE_BUFFERING) != 0;

    Platform::ScopedFd opened(::open(parsed.path.c_str(), flags | (wantDirect ? O_DIRECT : 0), 0600));
    bool direct = wantDirect && opened.Get() >= 0;
    if (opened.Get() < 0 && wantDirect && errno == EINVAL) {
        opened.Reset(::open(parsed.path.c_str(), flags, 0600)); // the file system refuses O_DIRECT
        direct = false;
    }
    const int fd = opened.Get();
    if (fd < 0) {
        // Saved before other calls can change errno. Only a name given as a Linux file gets the
        // "name not found" status set here; other names take the general translation.
        const int error = errno;
        status = (error == ENOENT && parsed.linuxFile) ? STATUS_OBJECT_NAME_NOT_FOUND : StatusFromErrno(error);
        return ioStatus->Status = status;
    }

    // Asked of the open descriptor and not of the path, so the answer concerns the file that was
    // opened even if the name has since been replaced.
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_DIOALIGN, &sx) != 0)
        return ioStatus->Status = StatusFromErrno(errno);
    const bool isDirectory = S_ISDIR(sx.stx_mode);
    const bool isBlock = S_ISBLK(sx.stx_mode);
    if (isDirectory && (options & FILE_NON_DIRECTORY_FILE))
        return ioStatus->Status = STATUS_FILE_IS_A_DIRECTORY;
    // Pipes, sockets and character devices end here.
    if (!isDirectory && !isBlock && !S_ISREG(sx.stx_mode))
        return ioStatus->Status = STATUS_OBJECT_TYPE_MISMATCH;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // Direct I/O only where 512-byte offsets are accepted.
    std::uint32_t memoryAlignment = 1, offsetAlignment = 1;
    if (direct) {
        // An offset alignment of zero means the file does not support direct I/O. A regular file
        // reporting 512 stays direct; one reporting 4096 falls through to the last branch and is
        // buffered.
        if ((sx.stx_mask & STATX_DIOALIGN) && sx.stx_dio_offset_align && sx.stx_dio_offset_align <= 512) {
            memoryAlignment = sx.stx_dio_mem_align ? sx.stx_dio_mem_align : 512;
            offsetAlignment = sx.stx_dio_offset_align;
        } else if (isBlock) {
            // Without a usable alignment from statx, a block device is judged by its logical
            // sector size: 512 stays direct, 4096 becomes buffered.
            int sectorSize = 512;
            ::ioctl(fd, BLKSSZGET, &sectorSize);
            if (sectorSize > 512) {
                direct = false;
            } else {
                memoryAlignment = 512;
                offsetAlignment = 512;
            }
        } else {
            direct = false;
        }
        // The descriptor may still carry O_DIRECT. Left set, it would make the kernel refuse
        // unaligned transfers that NeedsBounce lets through for a file with Direct false.
        if (!direct)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_DIRECT);
    }

    // A flock stands in for the share modes: any share flag gives a shared lock, none an exclusive
    // one, and which flag it is makes no difference. The lock belongs to this open, so a second
    // open in the same process can conflict too; LOCK_NB reports that at once instead of waiting.
    const int lockMode = (shareAccess & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) ? LOCK_SH : LOCK_EX;
    if (::flock(fd, lockMode | LOCK_NB) != 0) {
        const int error = errno;
        return ioStatus->Status = (error == EWOULDBLOCK) ? STATUS_SHARING_VIOLATION : StatusFromErrno(error);
    }

    auto* file = new (std::nothrow) FileObject;
    if (!file)
        return ioStatus->Status = STATUS_INSUFFICIENT_RESOURCES;
    // From here the FileObject holds the descriptor, and with it the flock.
    file->Fd = std::move(opened);
    file->Direct = direct;
    file->MemoryAlignment = memoryAlignment;
    file->OffsetAlignment = offsetAlignment;
    file->BlockDevice = isBlock;
    file->Access = access;
    file->Path = parsed.path.string();
    file->VolumeLetter = parsed.linuxFile ? 0 : Volume::LetterOfKey(parsed.key);
    *handle = MakeHandle(file);
    ioStatus->Information = 1; // FILE_OPENED
    return ioStatus->Status = STATUS_SUCCESS;
}

NTSTATUS ZwReadFile(HANDLE handle, IoStatusBlock* ioStatus, void* buffer, std::uint32_t length, std::uint64_t offset)
{
    ioStatus->Information = 0;
    FileObject* file = FileFromHandle(handle);
    if (!file)
        return ioStatus->Status = STATUS_INVALID_HANDLE;
    // Keeps the end of the transfer within a signed 64-bit file offset. Subtracting the 32-bit
    // length from the limit cannot wrap, whereas adding it to a huge offset could.
    if (offset > std::uint64_t(INT64_MAX) - length)
        return ioStatus->Status = STATUS_INVALID_PARAMETER;

    std::uint8_t* target = static_cast<std::uint8_t*>(buffer);
    std::uint8_t* bounce = nullptr;
    std::uint64_t start = offset;
    std::size_t span = length;
    if (NeedsBounce(file, buffer, length, offset)) {
        const std::uint64_t a = file->OffsetAlignment;
        // Widens the range to whole alignment units. With 512, offset 700 and length 1000, start
        // is 512, the end 1700 rounds up to 2048 and span is 1536.
        start = offset / a * a;
        span = std::size_t((offset + length + a - 1) / a * a - start);
        // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding to
        // 4096.
        bounce = static_cast<std::uint8_t*>(std::aligned_alloc(4096, (span + 4095) / 4096 * 4096));
        if (!bounce)
            return ioStatus->Status = STATUS_INSUFFICIENT_RESOURCES;
        target = bounce;
    }
    std::size_t done = 0;
    int error = 0;
    // One pread may return less than asked, so the loop goes on until the span is full, the file
    // ends (0) or an error other than EINTR comes.
    while (done < span) {
        const ssize_t n = ::pread(file->Fd.Get(), target + done, span - done, off_t(start + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    std::uint64_t delivered = done;
    if (bounce) {
        const std::uint64_t skip = offset - start;
        // Drops the bytes read ahead of the caller's offset and those past its length. In the
        // example above skip is 188; if the file ends at 1200, done is 688 and 500 bytes are
        // delivered. A read that ends before the offset delivers none.
        delivered = done > skip ? std::min<std::uint64_t>(done - skip, length) : 0;
        std::memcpy(buffer, bounce + skip, delivered);
        std::free(bounce);
    }
    // An error after some bytes fails the whole read, and Information stays 0.
    if (error)
        return ioStatus->Status = StatusFromErrno(error);
    // Only a read that gets nothing reports the end of the file; a shorter one succeeds with its
    // count, and one of zero length succeeds with 0.
    if (delivered == 0 && length != 0)
        return ioStatus->Status = STATUS_END_OF_FILE;
    ioStatus->Information = delivered;
    return ioStatus->Status = STATUS_SUCCESS;
}

// In bytes, compared with what a single call wrote: 64 calls of 4 KiB each do not reach it, though
// together they make 262144.
constexpr std::size_t WRITE_BEHIND_MINIMUM = 256 * 1024;

NTSTATUS ZwWriteFile(HANDLE handle, IoStatusBlock* ioStatus, const void* buffer, std::uint32_t length,
                     std::uint64_t offset)
{
    ioStatus->Information = 0;
    FileObject* file = FileFromHandle(handle);
    if (!file)
        return ioStatus->Status = STATUS_INVALID_HANDLE;
    if (offset > std::uint64_t(INT64_MAX) - length)
        return ioStatus->Status = STATUS_INVALID_PARAMETER;
    int fd = file->Fd.Get();
    const std::uint8_t* source = static_cast<const std::uint8_t*>(buffer);
    std::uint8_t* bounce = nullptr;
    // Used for unaligned spans. A duplicated descriptor would share the O_DIRECT flag, so the file
    // is opened anew, through /proc so that a renamed path does not matter.
    Platform::ScopedFd bufferedFd;
    if (NeedsBounce(file, buffer, length, offset)) {
        // Only the memory address is wrong here, so an aligned copy is enough and the write stays
        // direct: 1024 bytes at offset 512 from an odd address. A write of 100 bytes takes the
        // other branch, since whole sectors would also overwrite the bytes beside it.
        if (length % file->OffsetAlignment == 0 && offset % file->OffsetAlignment == 0) {
            bounce = static_cast<std::uint8_t*>(std::aligned_alloc(4096, (std::size_t(length) + 4095) / 4096 * 4096));
            if (!bounce)
                return ioStatus->Status = STATUS_INSUFFICIENT_RESOURCES;
            std::memcpy(bounce, buffer, length);
            source = bounce;
        } else {
            // Unaligned span: write through a second, buffered descriptor of the same file.
            bufferedFd.Reset(::open(("/proc/self/fd/" + std::to_string(file->Fd.Get())).c_str(), O_WRONLY | O_CLOEXEC));
            if (bufferedFd.Get() < 0)
                return ioStatus->Status = StatusFromErrno(errno);
            fd = bufferedFd.Get();
        }
    }
    std::size_t done = 0;
    int error = 0;
    // A short write continues where it stopped, and EINTR repeats the same piece.
    while (done < length) {
        const ssize_t n = ::pwrite(fd, source + done, length - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += std::size_t(n);
    }
    // Write-behind: a large write through the cache starts its way to storage at once, so that the
    // flush after a stream of them finds most of it written already. Only a hint: no waiting.
    if (done >= WRITE_BEHIND_MINIMUM && fd == file->Fd.Get() && !file->Direct)
        ::sync_file_range(fd, off_t(offset), off_t(done), SYNC_FILE_RANGE_WRITE);
    if (bounce)
        std::free(bounce);
    // The buffered route leaves its data in the page cache, which the file's own direct transfers
    // go round, so a sync is issued before returning. The write's error was saved earlier and is
    // not disturbed.
    if (bufferedFd.Get() >= 0)
        ::fdatasync(bufferedFd.Get());
    // A failed write reports 0 bytes even when part of it was written.
    if (error)
        return ioStatus->Status = StatusFromErrno(error);
    ioStatus->Information = done;
    return ioStatus->Status = STATUS_SUCCESS;
}

NTSTATUS ZwFlushBuffersFile(HANDLE handle, IoStatusBlock* ioStatus)
{
    ioStatus->Information = 0;
    FileObject* file = FileFromHandle(handle);
    if (!file)
        return ioStatus->Status = STATUS_INVALID_HANDLE;
    int result;
    // A signal may interrupt the sync, which is then started again. fdatasync covers the data and
    // the metadata needed to read it back, such as a new size, but not the timestamps.
    do
        result = ::fdatasync(file->Fd.Get());
    while (result != 0 && errno == EINTR);
    return ioStatus->Status = (result == 0 ? STATUS_SUCCESS : StatusFromErrno(errno));
}

NTSTATUS ZwQueryInformationFile(HANDLE handle, IoStatusBlock* ioStatus, void* information, std::uint32_t length,
                                FileInformationClass infoClass)
{
    ioStatus->Information = 0;
    FileObject* file = FileFromHandle(handle);
    if (!file)
        return ioStatus->Status = STATUS_INVALID_HANDLE;
    struct statx sx {};
    if (::statx(file->Fd.Get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return ioStatus->Status = StatusFromErrno(errno);
    if (infoClass == FileInformationClass::Basic) {
        if (length < sizeof(FileBasicInformation))
            return ioStatus->Status = STATUS_BUFFER_TOO_SMALL;
        FileBasicInformation info{};
        // Not every file system records a birth time; the change time stands in where the mask
        // says there is none.
        info.CreationTime = ToNtTime((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime);
        info.LastAccessTime = ToNtTime(sx.stx_atime);
        info.LastWriteTime = ToNtTime(sx.stx_mtime);
        info.ChangeTime = ToNtTime(sx.stx_ctime);
        // Read-only means that no write bit is set for owner, group or others: 0444 is read-only,
        // 0644 normal. How this handle was opened plays no part.
        if (S_ISDIR(sx.stx_mode))
            info.FileAttributes = FILE_ATTRIBUTE_DIRECTORY;
        else
            info.FileAttributes = (sx.stx_mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
        std::memcpy(information, &info, sizeof info);
        ioStatus->Information = sizeof info;
    } else if (infoClass == FileInformationClass::Standard) {
        if (length < sizeof(FileStandardInformation))
            return ioStatus->Status = STATUS_BUFFER_TOO_SMALL;
        FileStandardInformation info{};
        // stx_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
        // 4096 bytes. For a sparse file this can be less than EndOfFile.
        info.AllocationSize = std::int64_t(sx.stx_blocks * 512);
        // Linux gives 0 here for a block device; its length comes from the storage device's length
        // request.
        info.EndOfFile = std::int64_t(sx.stx_size);
        info.NumberOfLinks = sx.stx_nlink;
        info.Directory = S_ISDIR(sx.stx_mode) ? 1 : 0;
        std::memcpy(information, &info, sizeof info);
        ioStatus->Information = sizeof info;
    } else {
        return ioStatus->Status = STATUS_INVALID_PARAMETER;
    }
    return ioStatus->Status = STATUS_SUCCESS;
}

NTSTATUS ZwSetInformationFile(HANDLE handle, IoStatusBlock* ioStatus, const void* information, std::uint32_t length,
                              FileInformationClass infoClass)
{
    ioStatus->Information = 0;
    FileObject* file = FileFromHandle(handle);
    if (!file)
        return ioStatus->Status = STATUS_INVALID_HANDLE;
    if (infoClass != FileInformationClass::Basic)
        return ioStatus->Status = STATUS_INVALID_PARAMETER;
    if (length < sizeof(FileBasicInformation))
        return ioStatus->Status = STATUS_BUFFER_TOO_SMALL;
    // Copied out, so the caller's buffer needs no particular alignment.
    FileBasicInformation info;
    std::memcpy(&info, information, sizeof info);
    // futimens expects the access time first, then the write time. The other fields of the
    // structure are not applied.
    const timespec times[2] = {FromNtTime(info.LastAccessTime), FromNtTime(info.LastWriteTime)};
    if (::futimens(file->Fd.Get(), times) != 0)
        return ioStatus->Status = StatusFromErrno(errno);
    return ioStatus->Status = STATUS_SUCCESS;
}

// A bad handle is reported as a type mismatch here, not as an invalid handle as in the Zw calls.
// The requested access is not checked.
NTSTATUS ObReferenceFileByHandle(HANDLE handle, std::uint32_t, FileObject** file)
{
    FileObject* object = FileFromHandle(handle);
    if (!object)
        return STATUS_OBJECT_TYPE_MISMATCH;
    // This reference belongs to the caller, who must drop it; until then the object outlives a
    // closed handle.
    object->Reference();
    *file = object;
    return STATUS_SUCCESS;
}

DeviceObject* IoGetRelatedDeviceObject(FileObject* file)
{
    // One lock for all files: without it, two threads asking first for the same file could each
    // create a device, and one would be lost.
    static std::mutex lock;
    std::lock_guard guard(lock);
    if (!file->Storage) {
        DeviceObject* device = nullptr;
        // On failure Storage stays null, so a later call tries again.
        if (IoCreateDevice(StorageDriver(), sizeof(StorageExtension), nullptr, FILE_DEVICE_DISK, 0, false, &device) !=
            STATUS_SUCCESS)
            return nullptr;
        *static_cast<StorageExtension*>(device->DeviceExtension) = {file->Fd.Get(), file->VolumeLetter};
        // Cleared only after the extension is filled in, as the handlers read the descriptor and
        // letter from it.
        device->Flags.fetch_and(~DO_DEVICE_INITIALIZING);
        file->Storage = device;
    }
    // The file keeps ownership and no reference is added, so the pointer is good only as long as
    // the FileObject lives.
    return file->Storage;
}

} // namespace Kernel
