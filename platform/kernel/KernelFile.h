// Files opened by NT path with access, sharing and disposition. Sharing is enforced among this
// system's programs with flock: no sharing takes an exclusive lock, sharing a shared lock, never
// waiting; a conflict is STATUS_SHARING_VIOLATION. No intermediate buffering is O_DIRECT where
// the file system accepts it (unaligned buffers then pass through an aligned bounce buffer).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kernel/Device.h"
#include "platform/kernel/FileObject.h"
#include "platform/kernel/Irp.h"

namespace Kernel {

// Access rights.
inline constexpr std::uint32_t FILE_READ_DATA = 0x0001;
inline constexpr std::uint32_t FILE_WRITE_DATA = 0x0002;
inline constexpr std::uint32_t FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr std::uint32_t FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr std::uint32_t SYNCHRONIZE = 0x00100000;
inline constexpr std::uint32_t GENERIC_ALL = 0x10000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t GENERIC_READ = 0x80000000;
inline constexpr std::uint32_t THREAD_ALL_ACCESS = 0x001FFFFF;
inline constexpr std::uint32_t DIRECTORY_ALL_ACCESS = 0x000F000F;

// Sharing.
inline constexpr std::uint32_t FILE_SHARE_READ = 0x1;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr std::uint32_t FILE_SHARE_DELETE = 0x4;

// Dispositions.
inline constexpr std::uint32_t FILE_SUPERSEDE = 0;
inline constexpr std::uint32_t FILE_OPEN = 1;
inline constexpr std::uint32_t FILE_CREATE = 2;
inline constexpr std::uint32_t FILE_OPEN_IF = 3;
inline constexpr std::uint32_t FILE_OVERWRITE = 4;
inline constexpr std::uint32_t FILE_OVERWRITE_IF = 5;

// Create options.
inline constexpr std::uint32_t FILE_DIRECTORY_FILE = 0x0001;
inline constexpr std::uint32_t FILE_WRITE_THROUGH = 0x0002;
inline constexpr std::uint32_t FILE_NO_INTERMEDIATE_BUFFERING = 0x0008;
inline constexpr std::uint32_t FILE_SYNCHRONOUS_IO_NONALERT = 0x0020;
inline constexpr std::uint32_t FILE_NON_DIRECTORY_FILE = 0x0040;
inline constexpr std::uint32_t FILE_RANDOM_ACCESS = 0x0800;

// File attributes.
inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// File-system requests on an opened volume (user kind, no buffers).
inline constexpr std::uint32_t FSCTL_LOCK_VOLUME = 0x90018;
inline constexpr std::uint32_t FSCTL_DISMOUNT_VOLUME = 0x90020;

enum class FileInformationClass : std::uint32_t { Basic = 4, Standard = 5 };

// Times are 100-nanosecond units since 1601-01-01 UTC. 0 or -1 on a set means "leave as is".
struct FileBasicInformation {
    std::int64_t CreationTime;
    std::int64_t LastAccessTime;
    std::int64_t LastWriteTime;
    std::int64_t ChangeTime;
    std::uint32_t FileAttributes;
    std::uint32_t Reserved;
};
static_assert(sizeof(FileBasicInformation) == 40);

struct FileStandardInformation {
    std::int64_t AllocationSize;
    std::int64_t EndOfFile;
    std::uint32_t NumberOfLinks;
    std::uint8_t DeletePending;
    std::uint8_t Directory;
};
static_assert(sizeof(FileStandardInformation) == 24);

// Regular files, block devices, and directories with FILE_DIRECTORY_FILE; anything else (FIFOs,
// character devices, sockets) is STATUS_OBJECT_TYPE_MISMATCH.
NTSTATUS ZwCreateFile(HANDLE* handle, std::uint32_t access, std::u16string_view name, std::uint32_t objectAttributes,
                      IoStatusBlock* ioStatus, std::uint32_t fileAttributes, std::uint32_t shareAccess,
                      std::uint32_t disposition, std::uint32_t options);
// The same for a file a caller has opened and passed in (not consumed): a regular file only,
// never an O_PATH descriptor (STATUS_INVALID_PARAMETER); write access needs a descriptor open for
// writing (else STATUS_ACCESS_DENIED). The file gets a description of its own, with the same
// sharing lock as a file opened by name, and its path is the one the kernel reports for it.
NTSTATUS ZwCreateFileFromDescriptor(HANDLE* handle, std::uint32_t access, int descriptor, IoStatusBlock* ioStatus,
                                    std::uint32_t shareAccess, std::uint32_t options);
// The NT name ("\\??\\" and the path) the kernel reports for an open descriptor; false when it
// reports none.
bool IoQueryDescriptorName(int descriptor, std::u16string& name);
// Short reads succeed with the byte count read; a read at or past the end is STATUS_END_OF_FILE.
NTSTATUS ZwReadFile(HANDLE handle, IoStatusBlock* ioStatus, void* buffer, std::uint32_t length, std::uint64_t offset);
NTSTATUS ZwWriteFile(HANDLE handle, IoStatusBlock* ioStatus, const void* buffer, std::uint32_t length,
                     std::uint64_t offset);
// Brings what was written to the file to stable storage (its data and what is needed to read it).
NTSTATUS ZwFlushBuffersFile(HANDLE handle, IoStatusBlock* ioStatus);
NTSTATUS ZwQueryInformationFile(HANDLE handle, IoStatusBlock* ioStatus, void* information, std::uint32_t length,
                                FileInformationClass infoClass);
// Basic information: the access and last-write times are set (the times Linux lets a program set).
NTSTATUS ZwSetInformationFile(HANDLE handle, IoStatusBlock* ioStatus, const void* information, std::uint32_t length,
                              FileInformationClass infoClass);

NTSTATUS ObReferenceFileByHandle(HANDLE handle, std::uint32_t access, FileObject** file);

// The device that serves the file: for a block device it answers IOCTL_DISK_GET_LENGTH_INFO
// (BLKGETSIZE64) and IOCTL_DISK_GET_DRIVE_GEOMETRY; for a regular file it refuses both. For a
// file opened by a drive letter's name it is the top of the volume's stack, answering
// FSCTL_LOCK_VOLUME and FSCTL_DISMOUNT_VOLUME (user file-system requests).
DeviceObject* IoGetRelatedDeviceObject(FileObject* file);

} // namespace Kernel
