// The kernel object namespace, mirrored under $QUILLON_ROOT/run/quillon/: "\Device\X" is
// Device/X, "\??\X" and "\DosDevices\X" are DosDevices/X, symbolic links are symlinks, object
// directories are directories. Names compare without case. "\??\" followed by an absolute Linux
// path names that Linux file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/kernel/Object.h"

namespace Kernel {

// QUILLON_ROOT when set, "/" otherwise, unless a host set another root.
std::filesystem::path SystemRoot();
void SetSystemRoot(const std::filesystem::path& root);
std::filesystem::path NamespaceRoot(); // <root>/run/quillon

// Object attributes.
inline constexpr std::uint32_t OBJ_PERMANENT = 0x10;
inline constexpr std::uint32_t OBJ_CASE_INSENSITIVE = 0x40;
inline constexpr std::uint32_t OBJ_KERNEL_HANDLE = 0x200;

struct ObjectName {
    bool linuxFile = false;     // "\??\/path": a Linux file, path is that file
    std::u16string key;         // object names: upcased, "\??\" written as "\DOSDEVICES\"
    std::u16string parentKey;   // the directory holding the object
    std::u16string leaf;        // last component as written
    std::filesystem::path path; // the mirror (existing components matched without case)
};

// STATUS_OBJECT_NAME_INVALID for names outside "\Device" and "\DosDevices", empty or dot
// components, '/' inside an object name, or text that is not valid UTF-16.
NTSTATUS ParseObjectName(std::u16string_view name, ObjectName& out);

// Symbolic links. A drive letter ("\DosDevices\L:") of a device served as a file of a FUSE
// directory links to the letter's volume instead (see Volume.h), and deleting it releases that.
NTSTATUS IoCreateSymbolicLink(std::u16string_view link, std::u16string_view target);
NTSTATUS IoDeleteSymbolicLink(std::u16string_view link);
// Succeeds for any name present in the mirror (whoever made it); the handle only proves it.
NTSTATUS ZwOpenSymbolicLinkObject(HANDLE* handle, std::uint32_t access, std::u16string_view name);

// Object directories. Created permanent with OBJ_PERMANENT; a temporary directory disappears
// with its last handle. Where the host serves directories through FUSE, each device of the
// directory is a file served by a FUSE session of its own (see FuseDiskFile.h).
NTSTATUS ZwCreateDirectoryObject(HANDLE* handle, std::uint32_t access, std::u16string_view name,
                                 std::uint32_t attributes);
NTSTATUS ZwMakeTemporaryObject(HANDLE handle);
bool IsDirectoryObject(std::u16string_view key);
// True for a directory (upcased key) whose devices are files served through FUSE.
bool IsFuseDirectory(std::u16string_view key);

// Host switch: serve object directories under "\Device" through FUSE.
void SetFuseDirectories(bool enabled);
bool FuseDirectoriesEnabled();

} // namespace Kernel
