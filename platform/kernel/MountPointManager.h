// The host's mount point manager "\Device\MountPointManager". On a volume arrival it asks the
// volume's device for its names (device name, unique id, suggested link name) and keeps them;
// creating a point makes the link from a name such as "\DosDevices\L:" to a volume that arrived
// and records it; deleting points removes the recorded points that meet the criteria, links
// included, and answers them as a MOUNTMGR_MOUNT_POINTS record.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MountManagerProtocol.h"
#include "platform/kernel/Status.h"

namespace Kernel {

class MountPointManager {
public:
    // Creates the device (once per process while it is not stopped).
    static NTSTATUS Start();
    // Deletes the device and forgets the volumes and points.
    static void Stop();

    // What an arrival learnt from a volume's device.
    struct VolumeNames {
        std::u16string deviceName;
        std::vector<std::uint8_t> uniqueId;
        std::u16string suggestedLinkName; // empty when the device suggests none
    };
    // False when no volume of that device name (compared without case) arrived.
    static bool NamesOf(std::u16string_view deviceName, VolumeNames& names);

    // Test hooks: the observer sees the code and input of every device-control request before it
    // is served; a failure makes every request of that code answer the status and do nothing
    // (code 0 removes it).
    using Observer = std::function<void(std::uint32_t code, const std::vector<std::uint8_t>& input)>;
    static void SetObserver(Observer observer);
    static void SetFailure(std::uint32_t code, NTSTATUS status);
};

} // namespace Kernel
