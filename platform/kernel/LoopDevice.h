// A loop device over a file: the block device behind a drive letter. Attached auto-clearing, so
// the kernel releases it when its last opener goes; this object is one opener and holds the
// device for as long as it lives (or until Release).
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>

#include "platform/kernel/Status.h"
#include "platform/system/ScopedFd.h"

namespace Kernel {

class LoopDevice {
public:
    LoopDevice() = default;
    ~LoopDevice() { Release(); }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // Attaches a free loop device to the file (with direct I/O when asked and the file allows it,
    // else through the file's cache; read-only when asked; discard turned off).
    // STATUS_NO_SUCH_DEVICE where the machine has no loop devices, STATUS_ACCESS_DENIED where this
    // process may not attach one.
    NTSTATUS Attach(const std::filesystem::path& file, bool readOnly, bool direct);
    // Detaches (or, while others still have the device open, leaves that to its last close).
    void Release();
    // Writes what the device's cache holds to the file and flushes the file: the error of any
    // write to the file that failed since the attach.
    NTSTATUS Flush();

    // Claims the device for this process alone once its file system is gone: an exclusive open,
    // which the kernel refuses while a file system in any mount namespace still has the device,
    // and no other process holding it open (looked up in /proc, as fuser does). This process's
    // own descriptors count as holders too, except the device's own, the claim's and the ones
    // given. STATUS_ACCESS_DENIED when the device is still used; the claim lasts until Unclaim
    // or Release, so that nobody mounts the device in between.
    NTSTATUS Claim(std::span<const int> ownDescriptors);
    void Unclaim();
    // Asked while a file system may still hold the device: another process (not among those given)
    // or a descriptor of this one (not the device's own or those given) has the device open, or
    // another block device is built on it (a loop device over it, a device-mapper target).
    bool UsedElsewhere(std::span<const int> ownDescriptors, std::span<const pid_t> ownProcesses) const;

    bool Attached() const { return fd_.Get() >= 0; }
    const std::filesystem::path& Path() const { return path_; }

    // The file behind a loop device node, when it is one and attached.
    static std::optional<std::filesystem::path> BackingFile(const std::filesystem::path& node);
    // Releases every loop device whose file lies under the directory (what a crashed run left).
    static void ReleaseUnder(const std::filesystem::path& directory);

    // Test hook: while set, attaching answers STATUS_ACCESS_DENIED, as where loop devices are not
    // allowed.
    static void SetRefused(bool refused);

private:
    // Used by one thread at a time: the volume that owns it (under the volumes' lock).
    Platform::ScopedFd fd_;
    Platform::ScopedFd claim_; // the exclusive descriptor of a claim
    std::filesystem::path path_;
};

} // namespace Kernel
