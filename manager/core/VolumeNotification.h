// Announcing a drive that arrives or goes: the shell's change notification and the device-change
// broadcast to all top-level windows. On Linux both become a udev "change" event on the volume's
// block device where udev runs, and every notification passes through a hook that tests watch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// SHChangeNotify events and item type.
inline constexpr std::uint32_t SHCNE_DRIVEREMOVED = 0x80;
inline constexpr std::uint32_t SHCNE_DRIVEADD = 0x100;
inline constexpr std::uint32_t SHCNF_PATHW = 5;
// WM_DEVICECHANGE and its events.
inline constexpr std::uint32_t WM_DEVICECHANGE = 0x219;
inline constexpr std::uint32_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr std::uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr std::uint32_t DBT_DEVTYP_VOLUME = 2;
inline constexpr std::uint32_t BROADCAST_TIMEOUT_MS = 1000; // per window that does not answer

// The volume broadcast record (DEV_BROADCAST_VOLUME).
struct DevBroadcastVolume {
    std::uint32_t size;       // 20
    std::uint32_t deviceType; // DBT_DEVTYP_VOLUME
    std::uint32_t reserved;   // 0
    std::uint32_t unitMask;   // 1 << (letter - 'A')
    std::uint16_t flags;      // 0
    std::uint8_t padding[2];
};
static_assert(sizeof(DevBroadcastVolume) == 20);
static_assert(offsetof(DevBroadcastVolume, unitMask) == 12 && offsetof(DevBroadcastVolume, flags) == 16);

DevBroadcastVolume VolumeBroadcastRecord(char16_t letter);

struct VolumeNotification {
    enum class Kind { ShellChange, DeviceBroadcast };
    Kind kind;
    std::uint32_t event;       // SHCNE_* for the shell, DBT_* for the broadcast
    std::u16string item;       // the shell's item: the letter followed by ":\"
    DevBroadcastVolume volume; // the broadcast's record
};

using VolumeNotificationHook = std::function<void(const VolumeNotification&)>;
// Sets the hook (an empty one removes it); notifications from any thread reach it one at a time.
void SetVolumeNotificationHook(VolumeNotificationHook hook);

// SHChangeNotify(event, SHCNF_PATHW, "L:\") for the letter.
void NotifyShellDriveChange(std::uint32_t event, char16_t letter);
// WM_DEVICECHANGE with the event and the letter's volume record to every top-level window.
void BroadcastVolumeChange(std::uint32_t event, char16_t letter);
