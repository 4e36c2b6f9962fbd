// The table of disk slots: mount, dismount, dismount all, listing.
#include <cstdint>
#include <cstring>
#include <new>

#include "base/SecureZero.h"
#include "driver/DiskExtension.h"
#include "driver/DiskNames.h"
#include "driver/Driver.h"
#include "driver/IdleDismount.h"
#include "platform/kernel/ServiceLog.h"

namespace Quillon {

namespace {

// Counts mounts, so that dismount-all can go in the reverse order: an image stored on another
// disk's volume is mounted after that disk and must be dismounted before it.
std::uint64_t g_mountCount = 0; // guarded by g_tableMutex

} // namespace

NTSTATUS DiskTableInitialize(DiskTable* table, std::uint32_t capacity)
{
    if (table->initialized)
        return STATUS_UNSUCCESSFUL;
    const std::size_t size = sizeof(Kernel::DeviceObject*) * capacity;
    auto* slots =
        static_cast<Kernel::DeviceObject**>(Kernel::ExAllocatePoolWithTag(Kernel::PoolType::NonPaged, size, QUIL_TAG));
    if (!slots)
        return STATUS_NO_MEMORY;
    // A null slot means free; the search in Mount and the scans below depend on the array starting
    // out cleared.
    std::memset(slots, 0, size);
    table->slots = slots;
    table->capacity = capacity;
    table->mounted = 0;
    table->initialized = 1;
    return STATUS_SUCCESS;
}

// Checks the letter, reserves a slot and a device, starts the disk on it and only then creates the
// drive letter. Up to and including StartDisk a failure leaves no slot taken. After that the disk
// stays mounted even if the letter fails, and the letter's status is what the caller gets.
NTSTATUS DiskTableMount(DiskTable* table, const std::uint8_t* request, std::uint32_t requestLength, int descriptor,
                        std::uint32_t ownerUid, std::uint32_t ownerGid)
{
    if (!table->initialized)
        return STATUS_DEVICE_NOT_READY;
    MountRequest head;
    std::memcpy(&head, request, sizeof head);
    const std::uint16_t letter = head.driveLetter;
    const std::uint32_t flags = head.flags;
    Base::SecureZeroObject(head); // only the letter and flags were needed here
    // Checked before the letter is put into any name; lower-case letters are refused as well.
    if (letter < u'A' || letter > u'Z')
        return STATUS_INVALID_PARAMETER;

    const auto linkName = DriveLinkName(letter);
    const auto deviceName = DiskDeviceName(letter);

    // The letter belongs to some other drive when its link exists, whoever made it.
    Kernel::HANDLE link = nullptr;
    if (NT_SUCCESS(Kernel::ZwOpenSymbolicLinkObject(&link, Kernel::GENERIC_READ, linkName.text))) {
        Kernel::ZwClose(link);
        return STATUS_OBJECT_NAME_COLLISION;
    }

    // Takes the lowest free slot. Its index becomes the disk id, so an id can be used again by
    // another disk after a dismount.
    std::uint32_t slot = 0;
    while (slot < table->capacity && table->slots[slot])
        ++slot;
    if (slot == table->capacity)
        return STATUS_INSUFFICIENT_RESOURCES;

    std::uint32_t characteristics = 0;
    if (flags & MOUNT_REMOVABLE)
        characteristics |= Kernel::FILE_REMOVABLE_MEDIA;
    if (flags & MOUNT_READ_ONLY)
        characteristics |= Kernel::FILE_READ_ONLY_DEVICE;
    Kernel::DeviceObject* device = nullptr;
    NTSTATUS status = Kernel::IoCreateDevice(g_driver.driver, sizeof(DiskExtension), deviceName.text,
                                             Kernel::FILE_DEVICE_DISK, characteristics, false, &device);
    if (!NT_SUCCESS(status))
        return status;
    device->Flags.fetch_or(Kernel::DO_DIRECT_IO);
    device->AlignmentRequirement = Kernel::FILE_WORD_ALIGNMENT;
    table->slots[slot] = device;
    // The extension is constructed inside the memory IoCreateDevice reserved for it, so it lives
    // exactly as long as the device and no pointer to it may be used after IoDeleteDevice.
    auto* extension = new (device->DeviceExtension) DiskExtension{};
    extension->slot = slot;
    extension->device = device;
    extension->ownerUid = ownerUid;
    extension->ownerGid = ownerGid;
    device->OwnerUid = ownerUid; // the volume's file system is the owner's where it stores no owners
    device->OwnerGid = ownerGid;

    status = StartDisk(extension, request, requestLength, device, descriptor);
    // The sequence number, the mounted count and the drive letter come later, so the device and
    // the slot are all there is to undo here.
    if (!NT_SUCCESS(status)) {
        Kernel::IoDeleteDevice(device);
        table->slots[slot] = nullptr;
        return status;
    }
    device->Flags.fetch_and(~Kernel::DO_DEVICE_INITIALIZING);
    // Numbers start at 1 and are never repeated, which gives DiskTableDismountEach a strict order
    // even when slots are reused.
    extension->mountSequence = ++g_mountCount;
    extension->idleSeconds = g_defaultIdleSeconds;
    // The idle time counts from the mount. It is set before the wake-up, so that the idle check
    // does not find a disk that seems unused since the clock began.
    extension->lastUse.store(IdleClock());
    if (extension->idleSeconds)
        WakeIdleDismount();

    status = CreateDriveLetter(letter, (flags & MOUNT_USE_MOUNT_MANAGER) != 0);
    extension->hasDriveLetter = NT_SUCCESS(status);
    // Counted with or without a drive letter, because the slot is occupied either way;
    // DiskTableListOwners sizes its answer from this count.
    ++table->mounted;
    return status;
}

// Mount stores the slot index as the id, so at most one disk matches. An uninitialized table skips
// the loop and gives nullptr, without touching slots.
Kernel::DeviceObject* DiskTableFind(DiskTable* table, std::uint32_t diskId)
{
    for (std::uint32_t slot = 0; table->initialized && slot < table->capacity; ++slot)
        if (table->slots[slot] && DiskExt(table->slots[slot])->slot == diskId)
            return table->slots[slot];
    return nullptr;
}

std::uint32_t DiskTableCountOwned(DiskTable* table, std::uint32_t uid)
{
    std::uint32_t count = 0;
    for (std::uint32_t slot = 0; table->initialized && slot < table->capacity; ++slot)
        if (table->slots[slot] && DiskExt(table->slots[slot])->ownerUid == uid)
            ++count;
    return count;
}

// Releases the drive letter first, since that is the step that can refuse and leave the disk
// mounted. Once it has succeeded there is no way back: the disk is stopped and its device deleted
// whatever the flushes reported. STATUS_IO_DEVICE_ERROR therefore means a disk that is gone,
// unlike the earlier failures.
NTSTATUS DiskTableDismount(DiskTable* table, std::uint32_t diskId, bool force)
{
    if (!table->initialized)
        return STATUS_DEVICE_NOT_READY;
    Kernel::DeviceObject* device = DiskTableFind(table, diskId);
    if (!device)
        return STATUS_UNSUCCESSFUL;
    DiskExtension* extension = DiskExt(device);

    NTSTATUS flushed = STATUS_SUCCESS;
    if (extension->hasDriveLetter) {
        const NTSTATUS status = ReleaseDriveLetter(extension->driveLetter, force, &flushed);
        if (!NT_SUCCESS(status))
            return status;
        extension->hasDriveLetter = false;
    }
    const NTSTATUS stopped = StopDisk(extension);
    // Slot and letter are copied out because the extension disappears with the device, and the log
    // message below still needs them.
    const std::uint32_t slot = extension->slot;
    const char letter = char(extension->driveLetter);
    table->slots[slot] = nullptr;
    Kernel::IoDeleteDevice(device);
    --table->mounted;
    // The disk is gone either way; a failed final flush of the volume or of the image is answered
    // as an I/O error, so that the user learns the last writes may be lost.
    if (!NT_SUCCESS(flushed) || !NT_SUCCESS(stopped)) {
        Kernel::LogMessage(Kernel::LogLevel::Error,
                           "Quillon: disk %u (%c:) was dismounted, but its last writes failed (status 0x%08X): "
                           "data may be lost",
                           slot, letter, NT_SUCCESS(flushed) ? stopped : flushed);
        return STATUS_IO_DEVICE_ERROR;
    }
    return STATUS_SUCCESS;
}

// Visits the disks from the latest mount to the earliest, offers each to chosen and reports each
// attempted dismount to outcome. The reference given to chosen is good only during that call, as
// the disk may be deleted right after it.
void DiskTableDismountEach(DiskTable* table, bool force, const std::function<bool(const DiskExtension&)>& chosen,
                           const std::function<void(std::uint32_t diskId, char letter, NTSTATUS status)>& outcome)
{
    // Each round takes the highest sequence number under the last one visited: mounts 3, 7 and 5
    // are visited as 7, 5, 3. The table is scanned anew each time, so no pointer outlives a
    // dismount.
    std::uint64_t below = UINT64_MAX;
    for (;;) {
        DiskExtension* latest = nullptr;
        for (std::uint32_t slot = 0; table->initialized && slot < table->capacity; ++slot) {
            DiskExtension* extension = table->slots[slot] ? DiskExt(table->slots[slot]) : nullptr;
            if (extension && extension->mountSequence < below &&
                (!latest || extension->mountSequence > latest->mountSequence))
                latest = extension;
        }
        if (!latest)
            break;
        // Lowered before the choice and the dismount, so a disk that is passed over or fails is
        // not met again and the loop ends.
        below = latest->mountSequence;
        if (!chosen(*latest))
            continue;
        const std::uint32_t slot = latest->slot;
        const char letter = char(latest->driveLetter);
        // The dismount runs before outcome is entered, which is why outcome gets copies of slot
        // and letter and may look at the table to see whether the disk is gone.
        outcome(slot, letter, DiskTableDismount(table, slot, force));
    }
}

NTSTATUS DiskTableDismountAll(DiskTable* table, bool force)
{
    // Nothing to do counts as success, so a repeated call is harmless.
    if (!table->initialized)
        return STATUS_SUCCESS;
    // Latest mount first; a disk whose dismount failed is not tried again.
    bool failed = false;
    DiskTableDismountEach(
        table, force, [](const DiskExtension&) { return true; },
        [&](std::uint32_t slot, char, NTSTATUS) {
            if (table->slots[slot]) // still there (a dismount with lost writes is done all the same)
                failed = true;
        });
    // The array is kept while a disk still occupies one of its slots.
    if (!failed) {
        Kernel::ExFreePoolWithTag(table->slots, QUIL_TAG);
        table->slots = nullptr;
    }
    // A disk whose forced dismount still failed keeps its device and worker; the table is
    // gone for requests either way.
    table->initialized = 0;
    return STATUS_SUCCESS;
}

// Shared by both listings. With room for 4 bytes the caller gets the size needed and
// STATUS_BUFFER_OVERFLOW, so it can ask again with a larger buffer; with less it gets no bytes at
// all.
NTSTATUS AnswerListingTooSmall(void* output, std::uint32_t outputLength, std::uint64_t needed,
                               std::uint64_t* information)
{
    if (outputLength >= sizeof(std::uint32_t)) {
        const auto size = std::uint32_t(needed);
        std::memcpy(output, &size, sizeof size);
        *information = sizeof size;
        return STATUS_BUFFER_OVERFLOW;
    }
    *information = 0;
    return STATUS_BUFFER_TOO_SMALL;
}

// Writes records of varying length back to back in slot order, each a header followed by its path.
// The first pass adds up the sizes, so the output gets either the whole list or none of it: paths
// of 20 and 35 bytes need two headers plus 55. An empty table succeeds with zero bytes.
NTSTATUS DiskTableList(DiskTable* table, void* output, std::uint32_t outputLength, std::uint64_t* information)
{
    std::uint64_t needed = 0;
    for (std::uint32_t slot = 0; slot < table->capacity; ++slot)
        if (table->slots[slot])
            needed += DISK_RECORD_HEADER_SIZE + DiskExt(table->slots[slot])->record->pathLength;
    if (outputLength < needed)
        return AnswerListingTooSmall(output, outputLength, needed, information);
    auto* out = static_cast<std::uint8_t*>(output);
    for (std::uint32_t slot = 0; slot < table->capacity; ++slot) {
        if (!table->slots[slot])
            continue;
        const DiskExtension* extension = DiskExt(table->slots[slot]);
        const std::size_t size = DISK_RECORD_HEADER_SIZE + extension->record->pathLength;
        std::memcpy(out, extension->record, size);
        // The stored record is copied as it stands and the live counter patched over its field.
        // This goes through memcpy because path lengths may leave a record at an unaligned
        // address.
        const std::uint32_t openCount = extension->openCount.load();
        std::memcpy(out + offsetof(DiskRecord, openCount), &openCount, sizeof openCount);
        out += size;
    }
    *information = needed;
    return STATUS_SUCCESS;
}

NTSTATUS DiskTableListOwners(DiskTable* table, void* output, std::uint32_t outputLength, std::uint64_t* information)
{
    // Relies on mounted being equal to the number of occupied slots, since the loop below writes
    // one record per occupied slot without checking the space again.
    const std::uint64_t needed = std::uint64_t(table->mounted) * sizeof(DiskOwnerRecord);
    if (outputLength < needed)
        return AnswerListingTooSmall(output, outputLength, needed, information);
    auto* out = static_cast<std::uint8_t*>(output);
    for (std::uint32_t slot = 0; slot < table->capacity; ++slot) {
        if (!table->slots[slot])
            continue;
        const DiskExtension* extension = DiskExt(table->slots[slot]);
        const DiskOwnerRecord record{extension->slot, extension->ownerUid};
        std::memcpy(out, &record, sizeof record);
        out += sizeof record;
    }
    *information = needed;
    return STATUS_SUCCESS;
}

} // namespace Quillon
