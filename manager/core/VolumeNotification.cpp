/*
 * Builds a record of a drive's change, hands it to the hook if one is set, then has udev look at
 * the drive's block device again. Both announcing functions take that same path and differ only in
 * the record they build. The hook is shared between threads and is touched only under hookLock.
 */
#include "manager/core/VolumeNotification.h"

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/system/SystemRoot.h"

namespace {

std::mutex hookLock;
VolumeNotificationHook notificationHook;

void Deliver(const VolumeNotification& notification)
{
    // The lock is held while the hook runs, which keeps calls one at a time. The mutex is not
    // recursive, so a hook must not announce a change or set a hook itself.
    std::lock_guard guard(hookLock);
    if (notificationHook)
        notificationHook(notification);
}

// Asks udev, when it runs, to look at the block device behind the drive's link again, so that
// desktops and file managers learn of the change. Machines without udev have nobody to tell.
void TriggerUdevChange(char16_t letter)
{
    if (letter < u'A' || letter > u'Z' || ::access("/run/udev/control", F_OK) != 0)
        return;
    const std::string name = std::string(1, static_cast<char>(letter)) + ":";
    struct stat st {};
    // stat follows the link, so a letter that leads to a plain file stops here.
    if (::stat(Platform::SystemPath("run/quillon/DosDevices/" + name).c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return;
    // Device 7:3 gives /sys/dev/block/7:3/uevent.
    const std::string uevent =
        "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "/uevent";
    const int fd = ::open(uevent.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // A refused write is ignored, since the hook has already been told.
    [[maybe_unused]] const ssize_t written = ::write(fd, "change", 6);
    ::close(fd);
}

} // namespace

DevBroadcastVolume VolumeBroadcastRecord(char16_t letter)
{
    DevBroadcastVolume record{};
    record.size = sizeof record;
    record.deviceType = DBT_DEVTYP_VOLUME;
    // 'C' gives 1 << 2 = 4; anything outside A to Z gives 0, a mask that names no drive.
    record.unitMask = letter >= u'A' && letter <= u'Z' ? 1u << (letter - u'A') : 0;
    return record;
}

void SetVolumeNotificationHook(VolumeNotificationHook hook)
{
    std::lock_guard guard(hookLock);
    notificationHook = std::move(hook);
}

void NotifyShellDriveChange(std::uint32_t event, char16_t letter)
{
    VolumeNotification notification{VolumeNotification::Kind::ShellChange, event, std::u16string{letter} + u":\\", {}};
    Deliver(notification);
    TriggerUdevChange(letter);
}

void BroadcastVolumeChange(std::uint32_t event, char16_t letter)
{
    VolumeNotification notification{
        VolumeNotification::Kind::DeviceBroadcast, event, {}, VolumeBroadcastRecord(letter)};
    Deliver(notification);
    TriggerUdevChange(letter);
}
