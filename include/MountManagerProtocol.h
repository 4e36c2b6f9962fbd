// The requests of the mount point manager and their records, as the platform publishes them:
// lengths in bytes, names UTF-16 without terminator, placed after the record at the offsets the
// record gives (offsets count from the record's first byte).
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t IOCTL_MOUNTMGR_CREATE_POINT = 0x6DC000;
inline constexpr std::uint32_t IOCTL_MOUNTMGR_DELETE_POINTS = 0x6DC004;
inline constexpr std::uint32_t IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION = 0x6D402C;

// Device type of the mount point manager ('m').
inline constexpr std::uint32_t MOUNTMGR_DEVICE_TYPE = 0x6D;

inline constexpr char16_t MOUNTMGR_DEVICE_NAME[] = u"\\Device\\MountPointManager";

// Arrival: the length, then the device name.
struct MOUNTMGR_TARGET_NAME {
    std::uint16_t DeviceNameLength;
};

// Create point: where the link name and the device name lie in the input.
struct MOUNTMGR_CREATE_POINT_INPUT {
    std::uint16_t SymbolicLinkNameOffset;
    std::uint16_t SymbolicLinkNameLength;
    std::uint16_t DeviceNameOffset;
    std::uint16_t DeviceNameLength;
};

// Delete points: the criteria a point must meet (a zero length leaves that field out); in the
// answer, one record per deleted point.
struct MOUNTMGR_MOUNT_POINT {
    std::uint32_t SymbolicLinkNameOffset;
    std::uint16_t SymbolicLinkNameLength;
    std::uint16_t Reserved1;
    std::uint32_t UniqueIdOffset;
    std::uint16_t UniqueIdLength;
    std::uint16_t Reserved2;
    std::uint32_t DeviceNameOffset;
    std::uint16_t DeviceNameLength;
    std::uint16_t Reserved3;
};

// The answer of delete points: its full size, the count, the records, then their names.
struct MOUNTMGR_MOUNT_POINTS {
    std::uint32_t Size;
    std::uint32_t NumberOfMountPoints;
    MOUNTMGR_MOUNT_POINT MountPoints[1];
};

// The driver offers this much room for the answer of delete points, and discards it.
inline constexpr std::uint32_t MOUNTMGR_MOUNT_POINTS_ANSWER_SIZE = 4096;

static_assert(sizeof(MOUNTMGR_TARGET_NAME) == 2);
static_assert(sizeof(MOUNTMGR_CREATE_POINT_INPUT) == 8);
static_assert(offsetof(MOUNTMGR_CREATE_POINT_INPUT, SymbolicLinkNameLength) == 2);
static_assert(offsetof(MOUNTMGR_CREATE_POINT_INPUT, DeviceNameOffset) == 4);
static_assert(offsetof(MOUNTMGR_CREATE_POINT_INPUT, DeviceNameLength) == 6);
static_assert(sizeof(MOUNTMGR_MOUNT_POINT) == 24);
static_assert(offsetof(MOUNTMGR_MOUNT_POINT, SymbolicLinkNameLength) == 4);
static_assert(offsetof(MOUNTMGR_MOUNT_POINT, UniqueIdOffset) == 8);
static_assert(offsetof(MOUNTMGR_MOUNT_POINT, UniqueIdLength) == 12);
static_assert(offsetof(MOUNTMGR_MOUNT_POINT, DeviceNameOffset) == 16);
static_assert(offsetof(MOUNTMGR_MOUNT_POINT, DeviceNameLength) == 20);
static_assert(sizeof(MOUNTMGR_MOUNT_POINTS) == 32);
static_assert(offsetof(MOUNTMGR_MOUNT_POINTS, MountPoints) == 8);
