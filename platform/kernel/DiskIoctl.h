// The platform's published disk, storage and mount-device requests and their answer structures,
// with the layouts (natural alignment) checked at compile time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kernel {

// Requests are recognised by the whole number, so these values must stay exactly as the platform
// defines them.
inline constexpr std::uint32_t IOCTL_DISK_GET_DRIVE_GEOMETRY = 0x70000;
inline constexpr std::uint32_t IOCTL_DISK_GET_MEDIA_TYPES = 0x70C00;
inline constexpr std::uint32_t IOCTL_DISK_GET_PARTITION_INFO = 0x74004;
inline constexpr std::uint32_t IOCTL_DISK_GET_PARTITION_INFO_EX = 0x70048;
inline constexpr std::uint32_t IOCTL_DISK_GET_DRIVE_LAYOUT = 0x7400C;
inline constexpr std::uint32_t IOCTL_DISK_GET_DRIVE_LAYOUT_EX = 0x70050;
inline constexpr std::uint32_t IOCTL_DISK_GET_LENGTH_INFO = 0x7405C;
inline constexpr std::uint32_t IOCTL_DISK_IS_WRITABLE = 0x70024;
inline constexpr std::uint32_t IOCTL_DISK_VERIFY = 0x70014;
inline constexpr std::uint32_t IOCTL_DISK_CHECK_VERIFY = 0x74800;
// Differs from IOCTL_STORAGE_CHECK_VERIFY only by 0x4000, which lies in the access field of a
// control code: this form needs no read access on the handle.
inline constexpr std::uint32_t IOCTL_STORAGE_CHECK_VERIFY2 = 0x2D0800;
inline constexpr std::uint32_t IOCTL_STORAGE_CHECK_VERIFY = 0x2D4800;
inline constexpr std::uint32_t IOCTL_DISK_MEDIA_REMOVAL = 0x74804;
inline constexpr std::uint32_t IOCTL_STORAGE_MEDIA_REMOVAL = 0x2D4804;
inline constexpr std::uint32_t IOCTL_DISK_FORMAT_TRACKS = 0x7C018;
inline constexpr std::uint32_t IOCTL_MOUNTDEV_QUERY_UNIQUE_ID = 0x4D0000;
inline constexpr std::uint32_t IOCTL_MOUNTDEV_QUERY_DEVICE_NAME = 0x4D0008;
inline constexpr std::uint32_t IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME = 0x4D000C;

// Values for DISK_GEOMETRY::MediaType.
inline constexpr std::uint32_t RemovableMedia = 11;
inline constexpr std::uint32_t FixedMedia = 12;
inline constexpr std::uint32_t PARTITION_STYLE_MBR = 0;

// One 8-byte and four 4-byte fields give 24 bytes with no padding.
struct DISK_GEOMETRY {
    std::int64_t Cylinders;
    std::uint32_t MediaType;
    std::uint32_t TracksPerCylinder;
    std::uint32_t SectorsPerTrack;
    std::uint32_t BytesPerSector;
};
static_assert(sizeof(DISK_GEOMETRY) == 24);
static_assert(offsetof(DISK_GEOMETRY, MediaType) == 8 && offsetof(DISK_GEOMETRY, BytesPerSector) == 20);

// The fields end at byte 28; the 8-byte alignment of the offsets rounds the size up to 32, which
// is also the step between entries of a drive layout.
struct PARTITION_INFORMATION {
    std::int64_t StartingOffset;
    std::int64_t PartitionLength;
    std::uint32_t HiddenSectors;
    std::uint32_t PartitionNumber;
    std::uint8_t PartitionType;
    std::uint8_t BootIndicator;
    std::uint8_t RecognizedPartition;
    std::uint8_t RewritePartition;
};
static_assert(sizeof(PARTITION_INFORMATION) == 32);
static_assert(offsetof(PARTITION_INFORMATION, HiddenSectors) == 16);
static_assert(offsetof(PARTITION_INFORMATION, PartitionType) == 24);
static_assert(offsetof(PARTITION_INFORMATION, RewritePartition) == 27);

struct PARTITION_INFORMATION_MBR {
    std::uint8_t PartitionType;
    std::uint8_t BootIndicator;
    std::uint8_t RecognizedPartition;
    std::uint8_t Reserved;
    std::uint32_t HiddenSectors;
};

// PartitionStyle tells which member of the union holds the data. The reserved fields spell out the
// gaps that alignment would leave, so StartingOffset falls on 8 and the union on 32.
struct PARTITION_INFORMATION_EX {
    std::uint32_t PartitionStyle;
    std::uint32_t Reserved0;
    std::int64_t StartingOffset;
    std::int64_t PartitionLength;
    std::uint32_t PartitionNumber;
    std::uint8_t RewritePartition;
    std::uint8_t Reserved1[3];
    union {
        PARTITION_INFORMATION_MBR Mbr;
        // Sets the union's size to 112, so an entry takes 32 + 112 = 144 bytes even when only the
        // 8 bytes of Mbr are used.
        std::uint8_t Gpt[112];
    };
};
static_assert(sizeof(PARTITION_INFORMATION_EX) == 144);
static_assert(offsetof(PARTITION_INFORMATION_EX, StartingOffset) == 8);
static_assert(offsetof(PARTITION_INFORMATION_EX, PartitionNumber) == 24);
static_assert(offsetof(PARTITION_INFORMATION_EX, RewritePartition) == 28);
static_assert(offsetof(PARTITION_INFORMATION_EX, Mbr) == 32);

struct DRIVE_LAYOUT_INFORMATION {
    std::uint32_t PartitionCount;
    std::uint32_t Signature;
    // The first of PartitionCount entries that follow one another. The head is 8 bytes, so an
    // answer with four entries takes 8 + 4 * 32 = 136 bytes, more than sizeof shows.
    PARTITION_INFORMATION PartitionEntry[1];
};
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION) == 40);

struct DRIVE_LAYOUT_INFORMATION_EX {
    std::uint32_t PartitionStyle;
    std::uint32_t PartitionCount;
    union {
        std::uint32_t MbrSignature;
        // Keeps the union at 40 bytes for either style, which puts the first entry at 4 + 4 + 40 =
        // 48.
        std::uint8_t Gpt[40];
    };
    PARTITION_INFORMATION_EX PartitionEntry[1];
};
static_assert(sizeof(DRIVE_LAYOUT_INFORMATION_EX) == 192);
static_assert(offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) == 48);

struct GET_LENGTH_INFORMATION {
    std::int64_t Length;
};
static_assert(sizeof(GET_LENGTH_INFORMATION) == 8);

// Mount-device answers: a 16-bit length (in bytes) then the UTF-16 name without terminator.
inline constexpr std::size_t MOUNTDEV_UNIQUE_ID_HEAD = 2;
// A name of 10 characters is stored with length 20, and the whole answer takes 22 bytes.
inline constexpr std::size_t MOUNTDEV_NAME_HEAD = 2;
// The name starts at byte 4, so 14 characters take 4 + 28 = 32 bytes; the length field still
// counts only the 28.
inline constexpr std::size_t MOUNTDEV_SUGGESTED_LINK_NAME_HEAD = 4; // flag byte, pad, length

} // namespace Kernel
