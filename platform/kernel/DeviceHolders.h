// Who else uses a drive letter's block device or its file system, asked before anything of the
// volume is taken away, so that a refused dismount leaves the volume as it was. Each question
// looks where the kernel shows its users: the descriptors of every process, the loop devices and
// device-mapper targets stacked on the device, and the mount tables of every mount namespace.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <span>

namespace Kernel::Holders {

// A process other than this one and those given, or a descriptor of this process not among the
// known ones, has the block device open.
bool DeviceOpenElsewhere(dev_t device, std::span<const int> knownDescriptors, std::span<const pid_t> ownProcesses);

// Another block device is built on this one: a loop device whose file is this device, or a
// device-mapper target (or any other holder the kernel lists) over it.
bool DeviceStackedOn(dev_t device);

// The file system mounted at `point` in this mount namespace is mounted anywhere else: at another
// point of this namespace (a second mount, a bind mount) or in another namespace, except copies
// that an unmount of `point` takes away with it (those that receive its propagation).
bool FileSystemMountedElsewhere(const std::filesystem::path& point);

} // namespace Kernel::Holders
