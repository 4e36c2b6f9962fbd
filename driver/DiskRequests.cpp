// The answers of a virtual disk to the platform's device-control requests: a disk with a single
// partition that starts at its first byte and fills it.
#include <cstring>

#include "driver/DiskExtension.h"
#include "driver/DiskNames.h"
#include "platform/kernel/DiskIoctl.h"

namespace Quillon {

namespace {

constexpr std::uint32_t BYTES_PER_SECTOR = 512;
constexpr std::uint32_t SECTORS_PER_TRACK = 32;
// Together with the two constants above this makes a cylinder of 512 * 32 * 2 = 32768 bytes, the
// divisor used in Geometry.
constexpr std::uint32_t TRACKS_PER_CYLINDER = 2;
constexpr std::uint32_t DISK_SIGNATURE = 12345678;
constexpr std::uint32_t PARTITION_NUMBER = 0xFFFFFFFF;
constexpr std::uint32_t HIDDEN_SECTORS = 1;
constexpr std::uint8_t PARTITION_TYPE = 4;

// The bytes of the image from dataOffset on are what callers see as the disk. Partition,
// PartitionEx and the length request all take their size from here, so their answers agree. The
// subtraction is unsigned: dataOffset must not exceed imageSize.
std::int64_t DiskLength(const DiskExtension* extension)
{
    return std::int64_t(extension->imageSize - extension->dataOffset);
}

Kernel::DISK_GEOMETRY Geometry(const DiskExtension* extension)
{
    Kernel::DISK_GEOMETRY geometry{};
    // The division drops a last incomplete cylinder: an imageSize of 104857600 bytes gives 3200
    // cylinders, and 32767 bytes more still give 3200.
    geometry.Cylinders =
        std::int64_t(extension->imageSize / (BYTES_PER_SECTOR * SECTORS_PER_TRACK * TRACKS_PER_CYLINDER));
    geometry.MediaType = extension->removable ? Kernel::RemovableMedia : Kernel::FixedMedia;
    geometry.TracksPerCylinder = TRACKS_PER_CYLINDER;
    geometry.SectorsPerTrack = SECTORS_PER_TRACK;
    geometry.BytesPerSector = BYTES_PER_SECTOR;
    return geometry;
}

// The type is a parameter because the two callers report different ones: the partition-info
// request passes 0, the drive layout passes PARTITION_TYPE.
Kernel::PARTITION_INFORMATION Partition(const DiskExtension* extension, std::uint8_t type)
{
    Kernel::PARTITION_INFORMATION partition{};
    partition.StartingOffset = 0;
    partition.PartitionLength = DiskLength(extension);
    partition.HiddenSectors = HIDDEN_SECTORS;
    partition.PartitionNumber = PARTITION_NUMBER;
    partition.PartitionType = type;
    partition.BootIndicator = 0;
    partition.RecognizedPartition = 1;
    partition.RewritePartition = 0;
    return partition;
}

Kernel::PARTITION_INFORMATION_EX PartitionEx(const DiskExtension* extension)
{
    Kernel::PARTITION_INFORMATION_EX partition{};
    // The style tells the reader which of the style-specific parts is valid, so it has to stay in
    // step with the Mbr fields filled below.
    partition.PartitionStyle = Kernel::PARTITION_STYLE_MBR;
    partition.StartingOffset = 0;
    partition.PartitionLength = DiskLength(extension);
    partition.PartitionNumber = PARTITION_NUMBER;
    partition.RewritePartition = 0;
    partition.Mbr.PartitionType = PARTITION_TYPE;
    partition.Mbr.BootIndicator = 0;
    partition.Mbr.RecognizedPartition = 1;
    partition.Mbr.HiddenSectors = HIDDEN_SECTORS;
    return partition;
}

// Answers a fixed-size structure after the size check of its length.
template <class T>
NTSTATUS Answer(Kernel::Irp* irp, const T& answer)
{
    if (irp->OutputBufferLength < sizeof(T)) {
        // The byte count carries the size needed although nothing was copied, so on this status it
        // must not be read as the amount of valid output.
        irp->IoStatus.Information = sizeof(T);
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(irp->SystemBuffer, &answer, sizeof(T));
    irp->IoStatus.Information = sizeof(T);
    return STATUS_SUCCESS;
}

// A counted UTF-16 name: the 16-bit length at lengthOffset, the name from nameOffset on. An
// output below minimum fails the size check; one too short for the name gets the length field
// only, and STATUS_BUFFER_OVERFLOW with byte count minimum, so that the caller can ask again.
NTSTATUS AnswerName(Kernel::Irp* irp, const char16_t* name, std::size_t characters, std::size_t lengthOffset,
                    std::size_t nameOffset, std::size_t minimum)
{
    if (irp->OutputBufferLength < minimum) {
        irp->IoStatus.Information = minimum;
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* out = static_cast<std::uint8_t*>(irp->SystemBuffer);
    // The length counts bytes, not characters, and leaves out the NUL: the 28 characters of a disk
    // device name give 56.
    const auto length = std::uint16_t(characters * 2);
    // The length field lies inside this cleared head, so the clearing has to come before the
    // length is written.
    std::memset(out, 0, nameOffset); // the suggested link's flag byte: false
    std::memcpy(out + lengthOffset, &length, sizeof length);
    // For example, the link name of drive E has 14 characters, so an output of 6 bytes receives
    // the length 28 and no part of the name. The caller then needs nameOffset + 28 bytes for a
    // second try.
    if (irp->OutputBufferLength < nameOffset + length) {
        irp->IoStatus.Information = minimum;
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy(out + nameOffset, name, length);
    irp->IoStatus.Information = nameOffset + length;
    return STATUS_SUCCESS;
}

} // namespace

// The result is only returned: neither IoStatus.Status is set nor the request completed here, so
// both remain with the caller. Structures go out through Answer and names through AnswerName,
// which check the output length before they write.
NTSTATUS ServeDiskDeviceControl(DiskExtension* extension, Kernel::Irp* irp)
{
    // Cleared first, so that the branches without output, and the refusal of unknown codes, report
    // zero bytes.
    irp->IoStatus.Information = 0;
    switch (irp->IoControlCode) {
    case Kernel::IOCTL_DISK_GET_DRIVE_GEOMETRY:
    case Kernel::IOCTL_DISK_GET_MEDIA_TYPES:
        // Both requests get one geometry; the media-types answer is therefore a list with a single
        // entry.
        return Answer(irp, Geometry(extension));
    case Kernel::IOCTL_DISK_GET_PARTITION_INFO:
        return Answer(irp, Partition(extension, 0));
    case Kernel::IOCTL_DISK_GET_PARTITION_INFO_EX:
        return Answer(irp, PartitionEx(extension));
    case Kernel::IOCTL_DISK_GET_DRIVE_LAYOUT: {
        Kernel::DRIVE_LAYOUT_INFORMATION layout{};
        // The count must match the entries filled in: only PartitionEntry[0] is set, and the
        // answer has the fixed size of the structure.
        layout.PartitionCount = 1;
        layout.Signature = DISK_SIGNATURE;
        layout.PartitionEntry[0] = Partition(extension, PARTITION_TYPE);
        return Answer(irp, layout);
    }
    case Kernel::IOCTL_DISK_GET_DRIVE_LAYOUT_EX: {
        Kernel::DRIVE_LAYOUT_INFORMATION_EX layout{};
        layout.PartitionStyle = Kernel::PARTITION_STYLE_MBR;
        layout.PartitionCount = 1;
        layout.MbrSignature = DISK_SIGNATURE;
        layout.PartitionEntry[0] = PartitionEx(extension);
        return Answer(irp, layout);
    }
    case Kernel::IOCTL_DISK_GET_LENGTH_INFO:
        return Answer(irp, Kernel::GET_LENGTH_INFORMATION{DiskLength(extension)});
    case Kernel::IOCTL_DISK_IS_WRITABLE:
        // The status itself is the answer; no output buffer is needed or touched.
        return extension->readOnly ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_SUCCESS;
    case Kernel::IOCTL_DISK_VERIFY:
    case Kernel::IOCTL_DISK_CHECK_VERIFY:
    case Kernel::IOCTL_STORAGE_CHECK_VERIFY2:
    case Kernel::IOCTL_STORAGE_CHECK_VERIFY:
    case Kernel::IOCTL_DISK_MEDIA_REMOVAL:
    case Kernel::IOCTL_STORAGE_MEDIA_REMOVAL:
    case Kernel::IOCTL_DISK_FORMAT_TRACKS:
        return STATUS_SUCCESS; // accepted, nothing done
    case Kernel::IOCTL_MOUNTDEV_QUERY_UNIQUE_ID: {
        // The id depends on nothing but the letter: drive E is always "QuillonE", 16 bytes,
        // whichever image is mounted there.
        const auto name = UniqueIdName(extension->driveLetter);
        // The length field comes first, at offset 0, and the minimum of 4 bytes covers it and one
        // UTF-16 character.
        return AnswerName(irp, name.text, name.length, 0, Kernel::MOUNTDEV_UNIQUE_ID_HEAD, 4);
    }
    case Kernel::IOCTL_MOUNTDEV_QUERY_DEVICE_NAME: {
        const auto name = DiskDeviceName(extension->driveLetter);
        return AnswerName(irp, name.text, name.length, 0, Kernel::MOUNTDEV_NAME_HEAD, 4);
    }
    case Kernel::IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME: {
        const auto name = DriveLinkName(extension->driveLetter);
        // Here a flag precedes the length, which moves the length to offset 2 and raises the
        // minimum to 6 bytes.
        return AnswerName(irp, name.text, name.length, 2, Kernel::MOUNTDEV_SUGGESTED_LINK_NAME_HEAD, 6);
    }
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

} // namespace Quillon
