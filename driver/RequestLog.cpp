/*
 * Builds the log line of a control request in two steps around its handling. DescribeRequest runs
 * first and copies what the line needs into a RequestSubject, since a dismount removes the disk it
 * would be read from; LogRequest then adds the status and writes the line. Both look into the disk
 * table, so g_tableMutex has to stay held from the first step to the second. Other request codes,
 * and inputs too short for their record, leave the subject unmarked and produce no line.
 */
#include "driver/RequestLog.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "driver/DiskExtension.h"
#include "platform/kernel/KernelFile.h"
#include "platform/kernel/ServiceLog.h"
#include "platform/kernel/UnicodeName.h"

namespace Quillon {

namespace {

// A path as the user knows it: "\??\/x" names the Linux file /x.
std::string Utf8(std::u16string_view text)
{
    const std::u16string_view prefix = u"\\??\\";
    if (text.starts_with(prefix) && text.size() > prefix.size() && text[prefix.size()] == u'/')
        text.remove_prefix(prefix.size());
    std::string out;
    // A failed conversion gives a fixed text, so no half-converted path gets into the log.
    return Kernel::Utf16ToUtf8(text, out) ? out : std::string("(a path that is not UTF-16)");
}

// UTF-16 characters up to the first NUL within size bytes.
std::string PathUntilNul(const std::uint8_t* bytes, std::size_t size)
{
    std::u16string path;
    // An odd last byte is ignored: 5 bytes give the characters at 0 and 2. Each one is copied out
    // because the bytes need not be aligned for char16_t.
    for (std::size_t at = 0; at + 2 <= size; at += 2) {
        char16_t c;
        std::memcpy(&c, bytes + at, sizeof c);
        if (c == 0)
            break;
        path.push_back(c);
    }
    return Utf8(path);
}

std::string RecordPath(const DiskExtension* extension)
{
    // A disk without a record gets an empty path; otherwise the path starts right after the
    // record's header and pathLength counts its bytes.
    if (!extension->record)
        return {};
    return PathUntilNul(reinterpret_cast<const std::uint8_t*>(extension->record) + DISK_RECORD_HEADER_SIZE,
                        extension->record->pathLength);
}

// A fixed-size request record, when the input holds one.
template <typename Request>
bool ReadRequest(const std::uint8_t* buffer, std::uint32_t inputLength, Request& request)
{
    // Input longer than the record is accepted and the rest ignored; on false the request is left
    // unfilled and must not be used.
    if (!buffer || inputLength < sizeof(Request))
        return false;
    std::memcpy(&request, buffer, sizeof request);
    return true;
}

void DescribeDisk(RequestSubject& subject, std::uint32_t diskId)
{
    // Stored before the lookup, so that a request for a disk that does not exist can still be
    // logged with the id it asked for.
    subject.diskId = diskId;
    Kernel::DeviceObject* device = DiskTableFind(&g_driver.table, subject.diskId);
    if (!device)
        return;
    const DiskExtension* extension = DiskExt(device);
    subject.diskFound = true;
    subject.letter = extension->driveLetter;
    subject.ownerUid = extension->ownerUid;
    subject.image = RecordPath(extension);
}

// The id of the disk on a letter, after a mount.
bool DiskOnLetter(std::uint16_t letter, std::uint32_t& diskId)
{
    // The initialized test comes first, so the slots are not touched before the table has been set
    // up.
    for (std::uint32_t slot = 0; g_driver.table.initialized && slot < g_driver.table.capacity; ++slot) {
        Kernel::DeviceObject* device = g_driver.table.slots[slot];
        if (device && DiskExt(device)->driveLetter == letter) {
            diskId = DiskExt(device)->slot;
            return true;
        }
    }
    return false;
}

// The severity and the wording are chosen together: Info when done, Warning when refused, Error
// when failed.
struct Outcome {
    Kernel::LogLevel level;
    std::string text;
};

std::string WithStatus(const char* text, NTSTATUS status)
{
    // The longest text, with eight hex digits, takes 20 characters and the NUL, so 32 bytes are
    // enough.
    char code[32];
    std::snprintf(code, sizeof code, " (status 0x%08X)", status);
    return text + std::string(code);
}

// Done, refused (a request the driver does not allow, or one that cannot be met as asked), or
// failed.
Outcome DescribeOutcome(const RequestSubject& subject, const Caller& caller, NTSTATUS status)
{
    if (NT_SUCCESS(status))
        return {Kernel::LogLevel::Info, "done"};
    const auto refused = [&](const std::string& reason) {
        return Outcome{Kernel::LogLevel::Warning, WithStatus(("refused: " + reason).c_str(), status)};
    };
    switch (status) {
    case STATUS_ACCESS_DENIED:
        // The owner is named only when ownership can be the reason: the disk exists, belongs to
        // another user and the caller is no administrator.
        if (subject.diskFound && subject.ownerUid != caller.uid && !caller.administrator)
            return refused("the disk belongs to " + Kernel::DescribeUser(subject.ownerUid));
        return refused("access denied");
    case STATUS_QUOTA_EXCEEDED:
        return refused("the user already has " + std::to_string(QX_USER_DISK_LIMIT) + " disks mounted");
    case STATUS_SHARING_VIOLATION:
        return refused("the image is locked: mounted already, or in use");
    case STATUS_OBJECT_NAME_COLLISION:
        // The same status means two things, so the request's code decides which: a disk that
        // already holds something, or a letter already taken.
        return refused(subject.code == IOCTL_QX_MAKE_FILESYSTEM ? "the disk holds a file system or partitions"
                                                                : "the drive letter is in use");
    case STATUS_WRONG_PASSWORD:
        return refused("the header key does not open the image's header");
    case STATUS_INVALID_PARAMETER:
        return refused("invalid request");
    case STATUS_MEDIA_WRITE_PROTECTED:
        return refused("the disk is read-only");
    case STATUS_UNSUCCESSFUL:
        // A dismount or a new file system gets this status for an unknown id. Mounts are left out
        // because they name no disk, so diskFound is false for them whatever went wrong.
        if (subject.code != IOCTL_QX_MOUNT && !subject.diskFound)
            return refused("no such disk");
        break;
    default:
        break;
    }
    return {Kernel::LogLevel::Error, WithStatus("failed", status)};
}

std::string Letter(std::uint16_t letter)
{
    // The letter comes unchecked from the request: 'C' gives "C:", while a value such as 200 is
    // printed as "letter 200" and not as a stray character.
    if (letter >= u'A' && letter <= u'Z')
        return std::string(1, char(letter)) + ":";
    return "letter " + std::to_string(letter);
}

} // namespace

RequestSubject DescribeRequest(const Caller& caller, std::uint32_t code, const void* systemBuffer,
                               std::uint32_t inputLength)
{
    RequestSubject subject;
    // Set before the first early return; `logged` stays false on all of those returns, which is
    // what keeps LogRequest silent.
    subject.code = code;
    const auto* buffer = static_cast<const std::uint8_t*>(systemBuffer);
    switch (code) {
    case IOCTL_QX_MOUNT:
        if (!buffer || inputLength < MOUNT_REQUEST_MIN_SIZE)
            return subject;
        // Field by field: the rest of the head is the header key.
        std::memcpy(&subject.letter, buffer + offsetof(MountRequest, driveLetter), sizeof subject.letter);
        std::memcpy(&subject.flags, buffer + offsetof(MountRequest, flags), sizeof subject.flags);
        // A passed descriptor is the image that gets mounted, so its name goes ahead of the path
        // in the request. It has to be asked now, because the mount takes the descriptor away.
        if (caller.descriptor->Get() >= 0) {
            std::u16string name;
            subject.image =
                Kernel::IoQueryDescriptorName(caller.descriptor->Get(), name) ? Utf8(name) : "(a descriptor)";
        } else {
            subject.image = PathUntilNul(buffer + MOUNT_REQUEST_HEADER_SIZE, inputLength - MOUNT_REQUEST_HEADER_SIZE);
        }
        break;
    case IOCTL_QX_UNMOUNT: {
        UnmountRequest request;
        if (!ReadRequest(buffer, inputLength, request))
            return subject;
        subject.force = request.force != 0;
        DescribeDisk(subject, request.diskId);
        break;
    }
    case IOCTL_QX_MAKE_FILESYSTEM: {
        MakeFileSystemRequest request;
        if (!ReadRequest(buffer, inputLength, request))
            return subject;
        subject.kind = request.kind;
        DescribeDisk(subject, request.diskId);
        break;
    }
    default:
        return subject;
    }
    // Reached only by the three logged codes with a complete input. A disk that was not found does
    // not prevent it, so such attempts are logged as well.
    subject.logged = true;
    return subject;
}

void LogRequest(const Caller& caller, const RequestSubject& subject, NTSTATUS status)
{
    if (!subject.logged)
        return;
    const Outcome outcome = DescribeOutcome(subject, caller, status);
    const std::string who = Kernel::DescribeUser(caller.uid);
    std::string disk = "disk " + std::to_string(subject.diskId);
    // Gives "D: (disk 1, /a.img, owner ...)" for a known disk and plain "disk 1" for one that was
    // not found.
    if (subject.diskFound)
        disk = Letter(subject.letter) + " (" + disk + ", " + subject.image + ", owner " +
               Kernel::DescribeUser(subject.ownerUid) + ")";
    switch (subject.code) {
    case IOCTL_QX_MOUNT: {
        std::uint32_t diskId = 0;
        // The id exists only after the mount, so it is looked up by letter, and only on success:
        // after a collision the letter would lead to somebody else's disk. A result reads "mount
        // of /a.img on D: (disk 1), read-only by ...: done".
        const std::string mounted = NT_SUCCESS(status) && DiskOnLetter(subject.letter, diskId)
                                        ? " (disk " + std::to_string(diskId) + ")"
                                        : std::string();
        Kernel::LogMessage(outcome.level, "mount of %s on %s%s%s by %s: %s", subject.image.c_str(),
                           Letter(subject.letter).c_str(), mounted.c_str(),
                           (subject.flags & MOUNT_READ_ONLY) ? ", read-only" : "", who.c_str(), outcome.text.c_str());
        break;
    }
    case IOCTL_QX_UNMOUNT:
        Kernel::LogMessage(outcome.level, "dismount of %s%s by %s: %s", disk.c_str(), subject.force ? ", forced" : "",
                           who.c_str(), outcome.text.c_str());
        break;
    case IOCTL_QX_MAKE_FILESYSTEM:
        Kernel::LogMessage(outcome.level, "file system %s on %s by %s: %s",
                           subject.kind == QX_FILESYSTEM_EXT4  ? "ext4"
                           : subject.kind == QX_FILESYSTEM_FAT ? "FAT"
                                                               : "of an unknown kind",
                           disk.c_str(), who.c_str(), outcome.text.c_str());
        break;
    default:
        break;
    }
}

} // namespace Quillon
