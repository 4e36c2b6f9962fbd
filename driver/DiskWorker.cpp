// The disk's worker thread: opens the image, reads its size, opens its header and builds the
// sector cipher, then serves the queue one request after another until it is stopped.
#include <cstring>
#include <new>

#include "ImageHeaderLayout.h"
#include "base/SecureZero.h"
#include "base/Wipe.h"
#include "crypto/Aes256.h"
#include "crypto/HeaderOpen.h"
#include "crypto/KeyMaterial.h"
#include "crypto/LrwSectorCipher.h"
#include "crypto/Twofish256.h"
#include "crypto/XtsSectorCipher.h"
#include "driver/DiskExtension.h"
#include "driver/DiskStartBlock.h"
#include "driver/Driver.h"
#include "platform/kernel/DiskIoctl.h"

namespace Quillon {

namespace {

using Kernel::IoStatusBlock;

template <class Engine, class Keys>
Tessel::SectorCipher* BuildEngine(const Keys& keys)
{
    static_assert(alignof(Engine) <= 16);
    void* memory = Kernel::ExAllocatePoolWithTag(Kernel::PoolType::NonPagedSecret, sizeof(Engine), QUIL_TAG);
    if (!memory)
        return nullptr;
    return new (memory) Engine(keys);
}

// Checks a data offset against what the I/O path serves, in both formats: a whole number of
// sectors after the header and inside the image, so that the disk length (image size - data
// offset) never underflows. A block device opened as a plain file has the size 0.
NTSTATUS CheckDataOffset(std::uint64_t dataOffset, std::uint64_t imageSize)
{
    if (dataOffset % SECTOR_SIZE != 0 || dataOffset < Tessel::HEADER_SIZE || dataOffset > imageSize)
        return STATUS_DISK_CORRUPT_ERROR;
    return STATUS_SUCCESS;
}

NTSTATUS BuildCipher(DiskExtension* extension, std::uint32_t format, Tessel::CipherId cipher,
                     const std::uint8_t header[512])
{
    Tessel::SectorCipher* engine = nullptr;
    if (format == QX_HEADER_FORMAT_V3) {
        if (const NTSTATUS status = CheckDataOffset(Tessel::V3_DATA_OFFSET, extension->imageSize); !NT_SUCCESS(status))
            return status;
        Tessel::KeyMaterialV3 keys(header); // wiped by its destructor
        engine = cipher == Tessel::CIPHER_AES256
                     ? BuildEngine<Tessel::LrwSectorCipher<Tessel::Aes256Context>>(keys)
                     : BuildEngine<Tessel::LrwSectorCipher<Tessel::Twofish256Context>>(keys);
        if (!engine)
            return STATUS_INSUFFICIENT_RESOURCES;
        extension->dataOffset = Tessel::V3_DATA_OFFSET;
    } else {
        Tessel::KeyMaterialV4 keys(header);
        std::uint64_t dataOffset;
        std::memcpy(&dataOffset, header + offsetof(Tessel::HeaderV4Layout, dataOffset), sizeof dataOffset);
        // The I/O path counts 512-byte units.
        if (keys.unitSize != SECTOR_SIZE)
            return STATUS_NOT_SUPPORTED;
        if (const NTSTATUS status = CheckDataOffset(dataOffset, extension->imageSize); !NT_SUCCESS(status))
            return status;
        engine = cipher == Tessel::CIPHER_AES256
                     ? BuildEngine<Tessel::XtsSectorCipher<Tessel::Aes256Context>>(keys)
                     : BuildEngine<Tessel::XtsSectorCipher<Tessel::Twofish256Context>>(keys);
        if (!engine)
            return STATUS_INSUFFICIENT_RESOURCES;
        extension->dataOffset = dataOffset;
    }
    extension->cipher = engine;
    return STATUS_SUCCESS;
}

NTSTATUS ReadHeaderAndBuildCipher(DiskExtension* extension, const MountRequest& request)
{
    auto* header = static_cast<std::uint8_t*>(
        Kernel::ExAllocatePoolWithTag(Kernel::PoolType::NonPagedSecret, Tessel::HEADER_SIZE, QUIL_TAG));
    if (!header)
        return STATUS_INSUFFICIENT_RESOURCES;
    IoStatusBlock ioStatus{};
    NTSTATUS status = Kernel::ZwReadFile(extension->fileHandle, &ioStatus, header, Tessel::HEADER_SIZE, 0);
    if (NT_SUCCESS(status) && ioStatus.Information < Tessel::HEADER_SIZE)
        status = STATUS_END_OF_FILE; // the file ends inside the header
    if (NT_SUCCESS(status)) {
        const Tessel::CipherId cipher = request.cipher;
        bool opened = false;
        if (request.headerFormat == QX_HEADER_FORMAT_V3)
            opened = Tessel::OpenHeaderV3(header, request.headerKey, cipher);
        else if (request.headerFormat == QX_HEADER_FORMAT_V4)
            opened = Tessel::OpenHeaderV4(header, request.headerKey, request.headerIv, cipher);
        else
            status = STATUS_INVALID_PARAMETER; // neither V3 nor V4
        if (NT_SUCCESS(status))
            status = opened ? BuildCipher(extension, request.headerFormat, cipher, header) : STATUS_WRONG_PASSWORD;
    }
    Base::SecureZero(header, Tessel::HEADER_SIZE);
    Kernel::ExFreePoolWithTag(header, QUIL_TAG);
    return status;
}

// The image size: a device's length (or geometry), else the file's end-of-file position. Whether
// the storage holds room for all of it: always for a device, for a file when none of it is a hole.
NTSTATUS FindImageSize(DiskExtension* extension, Kernel::DeviceObject* storage, std::uint64_t* size, bool* allocated)
{
    *allocated = false;
    if (extension->isDevice) {
        *allocated = true;
        Kernel::GET_LENGTH_INFORMATION length{};
        std::uint64_t information = 0;
        NTSTATUS status = Kernel::IoSendSynchronousDeviceControl(storage, Kernel::IOCTL_DISK_GET_LENGTH_INFO, nullptr,
                                                                 0, &length, sizeof length, &information);
        if (NT_SUCCESS(status)) {
            *size = std::uint64_t(length.Length);
            return status;
        }
        Kernel::DISK_GEOMETRY geometry{};
        status = Kernel::IoSendSynchronousDeviceControl(storage, Kernel::IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                                        &geometry, sizeof geometry, &information);
        if (NT_SUCCESS(status))
            *size = std::uint64_t(geometry.Cylinders) * geometry.TracksPerCylinder * geometry.SectorsPerTrack *
                    geometry.BytesPerSector;
        return status;
    }
    Kernel::FileStandardInformation standard{};
    IoStatusBlock ioStatus{};
    const NTSTATUS status = Kernel::ZwQueryInformationFile(extension->fileHandle, &ioStatus, &standard, sizeof standard,
                                                           Kernel::FileInformationClass::Standard);
    if (NT_SUCCESS(status)) {
        *size = std::uint64_t(standard.EndOfFile);
        *allocated = standard.AllocationSize >= standard.EndOfFile;
    }
    return status;
}

NTSTATUS OpenDisk(DiskExtension* extension, const std::uint8_t* requestBuffer, Kernel::DeviceObject* device)
{
    if (extension->active.load())
        return STATUS_UNSUCCESSFUL;
    // The request holds the header key: wiped on every path out.
    Base::Wiped<MountRequest> wipedRequest;
    MountRequest& request = wipedRequest.value;
    std::memcpy(&request, requestBuffer, sizeof request);

    // The record: id, letter, open count 0, the path up to its first NUL, zero after it.
    const std::uint32_t pathLength = request.pathLength;
    auto* record = static_cast<DiskRecord*>(Kernel::ExAllocatePoolWithTag(
        Kernel::PoolType::Paged, DISK_RECORD_HEADER_SIZE + std::size_t(pathLength), QUIL_TAG));
    if (!record)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(record, 0, DISK_RECORD_HEADER_SIZE + std::size_t(pathLength));
    DiskRecord head{extension->slot, request.driveLetter, 0, 0, pathLength};
    std::memcpy(record, &head, sizeof head);
    auto* recordPath = reinterpret_cast<std::uint8_t*>(record) + DISK_RECORD_HEADER_SIZE;
    const std::uint8_t* requestPath = requestBuffer + MOUNT_REQUEST_HEADER_SIZE;
    // Room for at most pathLength / 2 - 1 characters and the NUL (none at all below 2 bytes).
    const std::size_t maxCharacters = pathLength >= 2 ? pathLength / 2 - 1 : 0;
    std::u16string path;
    for (std::size_t i = 0; i < maxCharacters; ++i) {
        char16_t c;
        std::memcpy(&c, requestPath + 2 * i, sizeof c);
        if (c == 0)
            break;
        path.push_back(c);
    }
    std::memcpy(recordPath, path.data(), path.size() * 2);
    extension->record = record;
    extension->driveLetter = request.driveLetter;
    extension->openCount.store(0);

    const std::uint32_t flags = request.flags;
    extension->removable = (flags & MOUNT_REMOVABLE) ? 1 : 0;
    extension->readOnly = (flags & MOUNT_READ_ONLY) ? 1 : 0;
    extension->isDevice = (flags & MOUNT_DEVICE) ? 1 : 0;
    extension->preserveTimestamp =
        ((flags & MOUNT_PRESERVE_TIMESTAMP) && !(flags & (MOUNT_READ_ONLY | MOUNT_DEVICE))) ? 1 : 0;

    NTSTATUS status;
    Kernel::DeviceObject* storage = nullptr;
    std::uint64_t imageSize = 0;
    bool allocated = false;
    IoStatusBlock ioStatus{};
    const std::uint32_t access =
        Kernel::GENERIC_READ | Kernel::SYNCHRONIZE | (extension->readOnly ? 0 : Kernel::GENERIC_WRITE);
    // Through the host's cache (it holds only ciphertext): writes complete at memory speed and
    // reach storage at the next flush, sequential reads get the host's read-ahead, as a loop
    // device over a plain file has them. A flush makes every write before it durable.
    status = Kernel::ZwCreateFile(
        &extension->fileHandle, access, path, Kernel::OBJ_CASE_INSENSITIVE | Kernel::OBJ_KERNEL_HANDLE, &ioStatus,
        Kernel::FILE_ATTRIBUTE_NORMAL, 0 /* no sharing */, Kernel::FILE_OPEN,
        Kernel::FILE_NON_DIRECTORY_FILE | Kernel::FILE_RANDOM_ACCESS | Kernel::FILE_SYNCHRONOUS_IO_NONALERT);
    if (!NT_SUCCESS(status))
        goto freeRecord;

    if (extension->preserveTimestamp) {
        status = Kernel::ZwQueryInformationFile(extension->fileHandle, &ioStatus, &extension->savedFileTimes,
                                                sizeof extension->savedFileTimes, Kernel::FileInformationClass::Basic);
        if (!NT_SUCCESS(status))
            goto closeFile;
    }

    status = Kernel::ObReferenceFileByHandle(extension->fileHandle, access, &extension->fileObject);
    if (!NT_SUCCESS(status))
        goto closeFile;
    storage = Kernel::IoGetRelatedDeviceObject(extension->fileObject);
    if (!storage) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        goto dropFile;
    }
    device->StackSize = std::int8_t(storage->StackSize + 1);
    status = FindImageSize(extension, storage, &imageSize, &allocated);
    if (!NT_SUCCESS(status))
        goto dropFile;
    // The host may cache the disk's writes until a flush only when the image cannot refuse them for
    // want of room: a sparse image's writes reach it one by one, so that a full host file system
    // fails the write that needed the room, not a later flush.
    device->CacheWrites.store(allocated);
    extension->imageSize = imageSize;
    std::memcpy(reinterpret_cast<std::uint8_t*>(record) + offsetof(DiskRecord, imageSize), &imageSize,
                sizeof imageSize);

    status = ReadHeaderAndBuildCipher(extension, request);
    if (!NT_SUCCESS(status))
        goto dropFile;

    Kernel::InitializeListHead(&extension->queue);
    extension->wakeups.Initialize(0, WAKEUP_LIMIT);
    extension->queueLock.Release();
    extension->serving.Reset(); // held by the previous disk's close-down
    extension->queueClosed = false;
    extension->stopRequested.store(0);
    extension->active.store(1);
    return STATUS_SUCCESS;

dropFile:
    Kernel::ObDereferenceObject(extension->fileObject);
    extension->fileObject = nullptr;
closeFile:
    Kernel::ZwClose(extension->fileHandle);
    extension->fileHandle = nullptr;
freeRecord:
    Kernel::ExFreePoolWithTag(record, QUIL_TAG);
    extension->record = nullptr;
    return status;
}

// Reads one whole sector of the image (a partial write's head or tail) into buffer.
NTSTATUS ReadSector(DiskExtension* extension, std::uint8_t* buffer, std::uint64_t position)
{
    IoStatusBlock ioStatus{};
    const NTSTATUS status = Kernel::ZwReadFile(extension->fileHandle, &ioStatus, buffer, SECTOR_SIZE, position);
    if (NT_SUCCESS(status) && ioStatus.Information != SECTOR_SIZE)
        return STATUS_END_OF_FILE;
    return status;
}

} // namespace

// Reads, writes, and writes that start or end inside sectors. A partial write is merged here, in
// the worker, into the sectors it covers: the sectors it only partly covers are read and
// decrypted, patched, and all of them encrypted and written back, so that no other request of
// the disk comes between the read and the write.
NTSTATUS ServeReadWrite(DiskExtension* extension, Kernel::Irp* irp, std::uint8_t* bounce)
{
    const std::uint64_t offset = irp->ByteOffset;
    const std::uint32_t length = irp->Length;
    const bool partial = IsPartialSectorWrite(irp);
    if (!partial && (length % SECTOR_SIZE != 0 || offset % SECTOR_SIZE != 0))
        return STATUS_INVALID_DEVICE_REQUEST;
    if (!irp->MdlAddress)
        return STATUS_INVALID_DEVICE_REQUEST;
    auto* buffer = static_cast<std::uint8_t*>(
        Kernel::MmGetSystemAddressForMdlSafe(irp->MdlAddress, Kernel::MmPagePriority::Normal));
    if (!buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The sectors the request covers: span bytes from the disk offset first (the request itself
    // unless partial), at P = first + data offset; they must end inside the image (no 64-bit wrap).
    const std::uint64_t first = offset / SECTOR_SIZE * SECTOR_SIZE;
    const std::uint32_t skip = std::uint32_t(offset - first);
    const std::uint64_t span = (std::uint64_t(skip) + length + SECTOR_SIZE - 1) / SECTOR_SIZE * SECTOR_SIZE;
    if (first > extension->imageSize - extension->dataOffset)
        return STATUS_INVALID_DEVICE_REQUEST;
    const std::uint64_t position = first + extension->dataOffset;
    if (span > extension->imageSize - position || span > UINT32_MAX)
        return STATUS_INVALID_DEVICE_REQUEST;

    // Unit number = P / 512 - 1, all 64 bits: a sector's tweak must not depend on where its
    // request started (position >= data offset >= 512, so no wrap).
    const std::uint64_t unit = position / SECTOR_SIZE - 1;
    const std::uint32_t count = std::uint32_t(span / SECTOR_SIZE);
    IoStatusBlock ioStatus{};

    if (irp->MajorFunction == Kernel::IRP_MJ_READ) {
        const NTSTATUS status = Kernel::ZwReadFile(extension->fileHandle, &ioStatus, buffer, length, position);
        if (!NT_SUCCESS(status))
            return status;
        extension->cipher->DecryptInPlace(unit, std::uint32_t(ioStatus.Information / SECTOR_SIZE), buffer);
        irp->IoStatus.Information = ioStatus.Information;
        return status;
    }

    if (extension->readOnly)
        return STATUS_MEDIA_WRITE_PROTECTED;
    const std::uint32_t spanLength = std::uint32_t(span);
    std::uint8_t* target = bounce;
    if (spanLength > BOUNCE_BUFFER_SIZE) {
        target =
            static_cast<std::uint8_t*>(Kernel::ExAllocatePoolWithTag(Kernel::PoolType::Paged, spanLength, QUIL_TAG));
        if (!target)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (partial) {
        const std::uint32_t tail = spanLength - SECTOR_SIZE;
        const bool readHead = skip != 0;
        const bool readTail = (skip + length) % SECTOR_SIZE != 0 && !(readHead && tail == 0);
        if (readHead)
            status = ReadSector(extension, target, position);
        if (NT_SUCCESS(status) && readTail)
            status = ReadSector(extension, target + tail, position + tail);
        if (NT_SUCCESS(status)) {
            if (readHead)
                extension->cipher->DecryptInPlace(unit, 1, target);
            if (readTail)
                extension->cipher->DecryptInPlace(unit + count - 1, 1, target + tail);
            std::memcpy(target + skip, buffer, length);
            extension->cipher->EncryptInPlace(unit, count, target);
        }
    } else {
        extension->cipher->Encrypt(unit, count, buffer, target);
    }
    if (NT_SUCCESS(status))
        status = Kernel::ZwWriteFile(extension->fileHandle, &ioStatus, target, spanLength, position);
    if (target != bounce) {
        Base::SecureZero(target, spanLength);
        Kernel::ExFreePoolWithTag(target, QUIL_TAG);
    }
    if (!NT_SUCCESS(status))
        return status;
    if (ioStatus.Information < spanLength && partial)
        return STATUS_UNSUCCESSFUL; // a partial write is all or nothing
    irp->IoStatus.Information = partial ? length : ioStatus.Information;
    return status;
}

namespace {

// A flush: every write served before it reaches stable storage in the image.
NTSTATUS ServeFlush(DiskExtension* extension)
{
    if (extension->readOnly)
        return STATUS_SUCCESS;
    IoStatusBlock ioStatus{};
    return Kernel::ZwFlushBuffersFile(extension->fileHandle, &ioStatus);
}

void CloseDown(DiskExtension* extension, std::uint8_t* bounce)
{
    // Kept from here on: a read that comes after finds the queue closed, not an idle disk.
    extension->serving.Acquire();
    Kernel::ListEntry pending;
    Kernel::InitializeListHead(&pending);
    {
        Kernel::SpinLockGuard guard(extension->queueLock);
        extension->queueClosed = true;
        for (Kernel::ListEntry* entry = Kernel::RemoveHeadList(&extension->queue); entry != &extension->queue;
             entry = Kernel::RemoveHeadList(&extension->queue))
            Kernel::InsertTailList(&pending, entry);
    }
    for (Kernel::ListEntry* entry = Kernel::RemoveHeadList(&pending); entry != &pending;
         entry = Kernel::RemoveHeadList(&pending)) {
        Kernel::Irp* irp = KERNEL_CONTAINING_RECORD(entry, Kernel::Irp, QueueEntry);
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_STATE;
        irp->IoStatus.Information = 0;
        Kernel::IoCompleteRequest(irp, Kernel::IO_NO_INCREMENT);
    }

    // The final flush: everything written reaches the image's storage, or the dismount says it
    // may not have.
    extension->closeStatus = ServeFlush(extension);

    Kernel::ExFreePoolWithTag(extension->record, QUIL_TAG);
    extension->record = nullptr;
    Kernel::ObDereferenceObject(extension->fileObject);
    extension->fileObject = nullptr;
    if (extension->preserveTimestamp) {
        IoStatusBlock ioStatus{};
        Kernel::ZwSetInformationFile(extension->fileHandle, &ioStatus, &extension->savedFileTimes,
                                     sizeof extension->savedFileTimes, Kernel::FileInformationClass::Basic);
    }
    Kernel::ZwClose(extension->fileHandle);
    extension->fileHandle = nullptr;
    Kernel::ExFreePoolWithTag(bounce, QUIL_TAG);
}

// One request after another in arrival order, each served before the next starts. The disk
// file's callers keep many requests in flight at once and rely on this order: a read that arrives
// after a write overlapping it returns the written bytes, overlapping writes land in arrival order,
// a partial-sector write's read, patch and write of a sector has nothing between them, and a
// flush (fdatasync of the image) comes after every write that arrived before it. A request is
// taken from the queue only under the serving lock, so a read served at once by its caller
// (DiskQueueRequest) comes between two requests, never beside one or ahead of one queued before.
void ServiceLoop(DiskExtension* extension, std::uint8_t* bounce)
{
    for (;;) {
        extension->wakeups.Wait();
        if (extension->stopRequested.load()) {
            CloseDown(extension, bounce);
            return;
        }
        for (;;) {
            Kernel::ListEntry* entry;
            extension->serving.Acquire();
            {
                Kernel::SpinLockGuard guard(extension->queueLock);
                entry = Kernel::RemoveHeadList(&extension->queue);
            }
            if (entry == &extension->queue) {
                extension->serving.Release();
                break; // drained; a later wake-up finding it empty is harmless
            }
            Kernel::Irp* irp = KERNEL_CONTAINING_RECORD(entry, Kernel::Irp, QueueEntry);
            irp->IoStatus.Information = 0;
            NTSTATUS status;
            switch (irp->MajorFunction) {
            case Kernel::IRP_MJ_READ:
            case Kernel::IRP_MJ_WRITE:
                status = ServeReadWrite(extension, irp, bounce);
                break;
            case Kernel::IRP_MJ_DEVICE_CONTROL:
                status = ServeDiskDeviceControl(extension, irp);
                break;
            case Kernel::IRP_MJ_FLUSH_BUFFERS:
                status = ServeFlush(extension);
                break;
            default:
                status = STATUS_INVALID_DEVICE_REQUEST;
                break;
            }
            extension->serving.Release();
            CompleteServed(irp, status);
        }
    }
}

} // namespace

NTSTATUS DiskWorker(void* context)
{
    auto* block = static_cast<DiskStartBlock*>(context);
    Kernel::DeviceObject* device = block->device;
    DiskExtension* extension = DiskExt(device);

    auto* bounce = static_cast<std::uint8_t*>(
        Kernel::ExAllocatePoolWithTag(Kernel::PoolType::Paged, BOUNCE_BUFFER_SIZE, QUIL_TAG));
    if (!bounce) {
        block->status = STATUS_INSUFFICIENT_RESOURCES;
        block->event.Set();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const NTSTATUS status = OpenDisk(extension, block->request, device);
    if (!NT_SUCCESS(status)) {
        Kernel::ExFreePoolWithTag(bounce, QUIL_TAG);
        block->status = status;
        block->event.Set(); // the block is gone from here on
        return status;
    }
    block->status = status;
    block->event.Set();

    Kernel::KeRaiseToIoPriority(); // a refusal is not an error
    ServiceLoop(extension, bounce);
    return STATUS_SUCCESS;
}

} // namespace Quillon
