// The control protocol between the manager and the driver: request codes and the packed
// little-endian records of their buffers. Strings are UTF-16 code units.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "control records are little-endian in memory");

// Device type of devices of no standard class; requests are buffered, any access.
inline constexpr std::uint32_t QX_DEVICE_TYPE = 0x22;
inline constexpr std::uint32_t QX_METHOD_BUFFERED = 0;
inline constexpr std::uint32_t QX_FILE_ANY_ACCESS = 0;

constexpr std::uint32_t QxControlCode(std::uint32_t function)
{
    return (QX_DEVICE_TYPE << 16) | (QX_FILE_ANY_ACCESS << 14) | (function << 2) | QX_METHOD_BUFFERED;
}

inline constexpr std::uint32_t IOCTL_QX_GET_VERSION = QxControlCode(0x801);
inline constexpr std::uint32_t IOCTL_QX_GET_DISK_COUNT = QxControlCode(0x802);
inline constexpr std::uint32_t IOCTL_QX_LIST_DISKS = QxControlCode(0x803);
inline constexpr std::uint32_t IOCTL_QX_MOUNT = QxControlCode(0x804);
inline constexpr std::uint32_t IOCTL_QX_UNMOUNT = QxControlCode(0x805);
static_assert(IOCTL_QX_GET_VERSION == 0x222004);
static_assert(IOCTL_QX_GET_DISK_COUNT == 0x222008);
static_assert(IOCTL_QX_LIST_DISKS == 0x22200C);
static_assert(IOCTL_QX_MOUNT == 0x222010);
static_assert(IOCTL_QX_UNMOUNT == 0x222014);

// Names of the control device.
inline constexpr char16_t QX_CONTROL_DEVICE_NAME[] = u"\\Device\\QXDiskControl40";
inline constexpr char16_t QX_CONTROL_LINK_NAME[] = u"\\??\\QXDiskControl40";
inline constexpr char QX_CONTROL_USER_PATH[] = "\\\\.\\QXDiskControl40";

inline constexpr std::uint8_t QX_VERSION_MAJOR = 4;
inline constexpr std::uint8_t QX_VERSION_MINOR = 0;
inline constexpr std::uint32_t QX_DISK_TABLE_CAPACITY = 26;

// Mount flags; other bits are ignored.
inline constexpr std::uint32_t MOUNT_REMOVABLE = 0x01;
inline constexpr std::uint32_t MOUNT_READ_ONLY = 0x02;
inline constexpr std::uint32_t MOUNT_USE_MOUNT_MANAGER = 0x04;
inline constexpr std::uint32_t MOUNT_PRESERVE_TIMESTAMP = 0x08;
inline constexpr std::uint32_t MOUNT_DEVICE = 0x10;

// Header formats carried by a mount request.
inline constexpr std::uint32_t QX_HEADER_FORMAT_V3 = 1;
inline constexpr std::uint32_t QX_HEADER_FORMAT_V4 = 2;

#pragma pack(push, 1)

struct VersionReply {
    std::uint8_t minor; // 0
    std::uint8_t major; // 4
};

struct DiskCountReply {
    std::uint32_t mounted;
    std::uint32_t capacity;
};

// Followed by pathLength bytes: the NUL-terminated UTF-16 image path, "\??\" + full path.
struct MountRequest {
    std::uint32_t flags;
    std::uint16_t driveLetter;  // 'A'..'Z'
    std::uint32_t headerFormat; // 1 = V3, 2 = V4
    std::uint16_t cipher;       // CipherId
    std::uint8_t headerKey[32];
    std::uint8_t headerIv[16]; // V4 only
    std::uint32_t pathLength;
};

struct UnmountRequest {
    std::uint32_t diskId;
    std::uint8_t force;
};

// Followed by pathLength bytes: the path of the mount request, NUL-terminated, zero after the NUL.
struct DiskRecord {
    std::uint32_t diskId;
    std::uint16_t driveLetter;
    std::uint32_t openCount;
    std::uint64_t imageSize;
    std::uint32_t pathLength;
};

#pragma pack(pop)

static_assert(sizeof(VersionReply) == 2);
static_assert(offsetof(VersionReply, minor) == 0 && offsetof(VersionReply, major) == 1);
static_assert(sizeof(DiskCountReply) == 8);
static_assert(offsetof(DiskCountReply, mounted) == 0 && offsetof(DiskCountReply, capacity) == 4);
static_assert(sizeof(MountRequest) == 64);
static_assert(offsetof(MountRequest, flags) == 0);
static_assert(offsetof(MountRequest, driveLetter) == 4);
static_assert(offsetof(MountRequest, headerFormat) == 6);
static_assert(offsetof(MountRequest, cipher) == 10);
static_assert(offsetof(MountRequest, headerKey) == 12);
static_assert(offsetof(MountRequest, headerIv) == 44);
static_assert(offsetof(MountRequest, pathLength) == 60);
static_assert(sizeof(UnmountRequest) == 5);
static_assert(offsetof(UnmountRequest, diskId) == 0 && offsetof(UnmountRequest, force) == 4);
static_assert(sizeof(DiskRecord) == 22);
static_assert(offsetof(DiskRecord, diskId) == 0);
static_assert(offsetof(DiskRecord, driveLetter) == 4);
static_assert(offsetof(DiskRecord, openCount) == 6);
static_assert(offsetof(DiskRecord, imageSize) == 10);
static_assert(offsetof(DiskRecord, pathLength) == 18);

inline constexpr std::size_t MOUNT_REQUEST_HEADER_SIZE = sizeof(MountRequest);
inline constexpr std::size_t MOUNT_REQUEST_MIN_SIZE = MOUNT_REQUEST_HEADER_SIZE + 2; // at least a NUL
inline constexpr std::size_t DISK_RECORD_HEADER_SIZE = sizeof(DiskRecord);
static_assert(MOUNT_REQUEST_MIN_SIZE == 66);

// Linux: requests beyond the five above, for a driver shared by several users.
// The disks' owners: no input; one DiskOwnerRecord a disk, with LIST_DISKS's overflow rule.
inline constexpr std::uint32_t IOCTL_QX_LIST_OWNERS = QxControlCode(0x806);
// Makes a file system on a mounted disk without one, for its owner or root: MakeFileSystemRequest.
inline constexpr std::uint32_t IOCTL_QX_MAKE_FILESYSTEM = QxControlCode(0x807);
// Sets a disk's idle time, after which the driver tries a plain dismount, for its owner or root:
// AutoDismountRequest.
inline constexpr std::uint32_t IOCTL_QX_SET_AUTO_DISMOUNT = QxControlCode(0x808);
// Each disk's idle time and what is left of it: no input; one AutoDismountRecord a disk, with
// LIST_DISKS's overflow rule.
inline constexpr std::uint32_t IOCTL_QX_LIST_AUTO_DISMOUNT = QxControlCode(0x809);
static_assert(IOCTL_QX_LIST_OWNERS == 0x222018);
static_assert(IOCTL_QX_MAKE_FILESYSTEM == 0x22201C);
static_assert(IOCTL_QX_SET_AUTO_DISMOUNT == 0x222020);
static_assert(IOCTL_QX_LIST_AUTO_DISMOUNT == 0x222024);

// Besides root, members of this group may use the driver. A mount request from a caller other
// than root carries the image's descriptor (exactly one, SCM_RIGHTS, sent with the frame's head).
inline constexpr char QX_USER_GROUP[] = "quillon";
// Disks one user other than root may have mounted at once.
inline constexpr std::uint32_t QX_USER_DISK_LIMIT = 4;

inline constexpr std::uint32_t QX_FILESYSTEM_EXT4 = 1;
inline constexpr std::uint32_t QX_FILESYSTEM_FAT = 2;

#pragma pack(push, 1)
struct DiskOwnerRecord {
    std::uint32_t diskId;
    std::uint32_t ownerUid;
};
struct MakeFileSystemRequest {
    std::uint32_t diskId;
    std::uint32_t kind; // QX_FILESYSTEM_*
};
#pragma pack(pop)
static_assert(sizeof(DiskOwnerRecord) == 8);
static_assert(sizeof(MakeFileSystemRequest) == 8);

// Idle times in seconds; 0: the disk is never dismounted for being idle.
inline constexpr std::uint32_t QX_AUTO_DISMOUNT_OFF = 0;
// The last try found the disk in use; it stays mounted and is tried again.
inline constexpr std::uint32_t QX_AUTO_DISMOUNT_IN_USE = 0x01;

#pragma pack(push, 1)
struct AutoDismountRequest {
    std::uint32_t diskId;
    std::uint32_t idleSeconds; // QX_AUTO_DISMOUNT_OFF or the idle time
};
struct AutoDismountRecord {
    std::uint32_t diskId;
    std::uint32_t idleSeconds; // as set; QX_AUTO_DISMOUNT_OFF when none
    std::uint32_t secondsLeft; // until the next try; 0 when off or due
    std::uint32_t flags;       // QX_AUTO_DISMOUNT_IN_USE
};
#pragma pack(pop)
static_assert(sizeof(AutoDismountRequest) == 8);
static_assert(offsetof(AutoDismountRequest, idleSeconds) == 4);
static_assert(sizeof(AutoDismountRecord) == 16);
static_assert(offsetof(AutoDismountRecord, idleSeconds) == 4);
static_assert(offsetof(AutoDismountRecord, secondsLeft) == 8);
static_assert(offsetof(AutoDismountRecord, flags) == 12);

// Framing of the control socket: on connecting, the open answer; then per request the request
// head, then input bytes; answer head, then output bytes (only for success and warning statuses).
struct ControlOpenAnswer {
    std::uint32_t status; // 0, or why the handle is refused
};
struct ControlFrameRequest {
    std::uint32_t code;
    std::uint32_t inputLength;
    std::uint32_t outputCapacity;
};
struct ControlFrameAnswer {
    std::uint32_t status;
    std::uint32_t byteCount;
};
static_assert(sizeof(ControlOpenAnswer) == 4);
static_assert(sizeof(ControlFrameRequest) == 12);
static_assert(sizeof(ControlFrameAnswer) == 8);

// Sane bound for either length of one frame; larger frames close the connection.
inline constexpr std::uint32_t CONTROL_FRAME_MAX_LENGTH = 16u << 20;
