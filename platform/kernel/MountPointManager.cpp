/*
 * Answers mount manager requests from lists of volumes and points held in one process-wide state.
 * Start creates the device; a request then reaches DispatchDeviceControl, which takes the lock,
 * shows it to the observer, applies a set failure and passes it to the handler for its code. A
 * volume has to arrive before a point can be created for it, and deleting points joins the two
 * lists by device name to find the unique id. Handlers return a status and leave completion to the
 * dispatcher.
 */
#include "platform/kernel/MountPointManager.h"

#include <cstring>
#include <mutex>
#include <new>

#include "platform/kernel/Device.h"
#include "platform/kernel/DiskIoctl.h"
#include "platform/kernel/ObjectNamespace.h"
#include "platform/kernel/UnicodeName.h"

namespace Kernel {

namespace {

struct Point {
    std::u16string linkName;
    std::u16string deviceName;
};

struct ManagerState {
    // Every field below is guarded by lock.
    std::mutex lock; // one request at a time
    DriverObject* driver = nullptr;
    DeviceObject* device = nullptr;
    std::vector<MountPointManager::VolumeNames> volumes;
    std::vector<Point> points;
    MountPointManager::Observer observer;
    std::uint32_t failingCode = 0;
    NTSTATUS failure = STATUS_SUCCESS;
};

ManagerState& State()
{
    static ManagerState* state = new ManagerState;
    return *state;
}

// Sets the result before completing, and returns the status from its own argument because the
// request may no longer exist once IoCompleteRequest has run.
NTSTATUS Complete(Irp* irp, NTSTATUS status, std::uint64_t information)
{
    irp->IoStatus = {status, information};
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The bytes [offset, offset + length) of the input as a UTF-16 name; false when they do not lie
// inside it or are not whole characters.
bool NameAt(const std::uint8_t* input, std::uint32_t inputLength, std::uint32_t offset, std::uint32_t length,
            std::u16string& name)
{
    // Comparing length with what remains after offset avoids the 32-bit wrap that offset + length
    // could have: with 100 bytes of input, offset 90 and length 20 fail because 20 > 10. An empty
    // name passes and gives an empty string.
    if (length % 2 != 0 || offset > inputLength || length > inputLength - offset)
        return false;
    name.resize(length / 2);
    std::memcpy(name.data(), input + offset, length);
    return true;
}

// Asks a volume's device for one of its names: first with room for the head and one character
// (the structure's size), which tells the length, then with room for the whole. Answers the
// name's bytes.
NTSTATUS QueryName(DeviceObject* device, std::uint32_t code, std::size_t head, std::size_t lengthOffset,
                   std::vector<std::uint8_t>& name)
{
    // With a head of 2 bytes and a name of 46, for example, the first answer has room for 4 and
    // overflows; the length read from it sizes the second at 48.
    std::vector<std::uint8_t> answer(head + sizeof(char16_t));
    std::uint64_t information = 0;
    NTSTATUS status = IoSendSynchronousDeviceControl(device, code, nullptr, 0, answer.data(),
                                                     std::uint32_t(answer.size()), &information);
    if (status != STATUS_SUCCESS && status != STATUS_BUFFER_OVERFLOW)
        return status;
    std::uint16_t length = 0;
    std::memcpy(&length, answer.data() + lengthOffset, sizeof length);
    if (status == STATUS_BUFFER_OVERFLOW) {
        answer.assign(head + length, 0);
        status = IoSendSynchronousDeviceControl(device, code, nullptr, 0, answer.data(), std::uint32_t(answer.size()),
                                                &information);
        if (status != STATUS_SUCCESS)
            return status;
        // Read again because the second answer is the one copied, and its length may differ from
        // the first.
        std::memcpy(&length, answer.data() + lengthOffset, sizeof length);
    }
    // The length must fit both the buffer and the bytes the device says it wrote, or the copy
    // would run past the answer or take in zero filler.
    if (head + length > answer.size() || head + length > information)
        return STATUS_INVALID_DEVICE_STATE; // the device contradicts itself
    name.assign(answer.begin() + std::ptrdiff_t(head), answer.begin() + std::ptrdiff_t(head + length));
    return STATUS_SUCCESS;
}

std::u16string ToName(const std::vector<std::uint8_t>& bytes)
{
    std::u16string name(bytes.size() / 2, u'\0');
    std::memcpy(name.data(), bytes.data(), name.size() * 2);
    return name;
}

MountPointManager::VolumeNames* FindVolume(ManagerState& state, std::u16string_view deviceName)
{
    for (auto& volume : state.volumes)
        if (NamesEqual(volume.deviceName, deviceName))
            return &volume;
    return nullptr;
}

// Learns a volume's names by asking its device, and files them under the device name the device
// reports rather than the one in the request. Nothing is stored unless both the device name and
// the unique id were obtained.
NTSTATUS VolumeArrival(ManagerState& state, const std::uint8_t* input, std::uint32_t inputLength)
{
    MOUNTMGR_TARGET_NAME target{};
    if (inputLength < sizeof target)
        return STATUS_INVALID_PARAMETER;
    std::memcpy(&target, input, sizeof target);
    std::u16string targetName;
    if (target.DeviceNameLength == 0 || !NameAt(input, inputLength, sizeof target, target.DeviceNameLength, targetName))
        return STATUS_INVALID_PARAMETER;
    DeviceObject* device = nullptr;
    NTSTATUS status = IoReferenceDeviceByName(targetName, &device);
    if (status != STATUS_SUCCESS)
        return status;

    MountPointManager::VolumeNames names;
    std::vector<std::uint8_t> bytes;
    status = QueryName(device, IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, MOUNTDEV_NAME_HEAD, 0, bytes);
    if (status == STATUS_SUCCESS) {
        names.deviceName = ToName(bytes);
        status = QueryName(device, IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, MOUNTDEV_UNIQUE_ID_HEAD, 0, names.uniqueId);
    }
    if (status == STATUS_SUCCESS && QueryName(device, IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME,
                                              MOUNTDEV_SUGGESTED_LINK_NAME_HEAD, 2, bytes) == STATUS_SUCCESS)
        names.suggestedLinkName = ToName(bytes); // a suggestion is optional
    device->Dereference();
    if (status != STATUS_SUCCESS)
        return status;
    // Replacing the entry keeps one per device name, so points made earlier resolve to the new
    // unique id.
    if (auto* known = FindVolume(state, names.deviceName))
        *known = std::move(names); // arrived again
    else
        state.volumes.push_back(std::move(names));
    return STATUS_SUCCESS;
}

// Both offsets count from the start of the input. The point is recorded only after the link
// exists, so a failed IoCreateSymbolicLink leaves the list as it was.
NTSTATUS CreatePoint(ManagerState& state, const std::uint8_t* input, std::uint32_t inputLength)
{
    MOUNTMGR_CREATE_POINT_INPUT head{};
    if (inputLength < sizeof head)
        return STATUS_INVALID_PARAMETER;
    std::memcpy(&head, input, sizeof head);
    std::u16string link, device;
    if (head.SymbolicLinkNameLength == 0 || head.DeviceNameLength == 0 ||
        !NameAt(input, inputLength, head.SymbolicLinkNameOffset, head.SymbolicLinkNameLength, link) ||
        !NameAt(input, inputLength, head.DeviceNameOffset, head.DeviceNameLength, device))
        return STATUS_INVALID_PARAMETER;
    if (!FindVolume(state, device))
        return STATUS_OBJECT_NAME_NOT_FOUND; // points are made for volumes that arrived
    const NTSTATUS status = IoCreateSymbolicLink(link, device);
    if (status == STATUS_SUCCESS)
        state.points.push_back({link, device});
    return status;
}

// SystemBuffer serves as input and output alike, so the criteria are copied into locals before the
// answer overwrites them. Matching points are removed first, then the answer is laid out from the
// copies kept in deleted.
NTSTATUS DeletePoints(ManagerState& state, Irp* irp, std::uint64_t* information)
{
    const auto* input = static_cast<const std::uint8_t*>(irp->SystemBuffer);
    const std::uint32_t inputLength = irp->InputBufferLength;
    MOUNTMGR_MOUNT_POINT criteria{};
    if (inputLength < sizeof criteria || irp->OutputBufferLength < sizeof(MOUNTMGR_MOUNT_POINTS))
        return STATUS_INVALID_PARAMETER;
    std::memcpy(&criteria, input, sizeof criteria);
    std::u16string link, device;
    std::vector<std::uint8_t> uniqueId;
    if (!NameAt(input, inputLength, criteria.SymbolicLinkNameOffset, criteria.SymbolicLinkNameLength, link) ||
        !NameAt(input, inputLength, criteria.DeviceNameOffset, criteria.DeviceNameLength, device) ||
        criteria.UniqueIdOffset > inputLength || criteria.UniqueIdLength > inputLength - criteria.UniqueIdOffset)
        return STATUS_INVALID_PARAMETER;
    // An empty criterion matches everything, so a request with none set would delete every point.
    if (link.empty() && device.empty() && criteria.UniqueIdLength == 0)
        return STATUS_INVALID_PARAMETER;
    uniqueId.assign(input + criteria.UniqueIdOffset, input + criteria.UniqueIdOffset + criteria.UniqueIdLength);

    struct Deleted {
        Point point;
        std::vector<std::uint8_t> uniqueId;
    };
    std::vector<Deleted> deleted;
    for (auto it = state.points.begin(); it != state.points.end();) {
        const MountPointManager::VolumeNames* volume = FindVolume(state, it->deviceName);
        const std::vector<std::uint8_t> id = volume ? volume->uniqueId : std::vector<std::uint8_t>();
        // A given criterion must match and an empty one is ignored: with just a device name set,
        // all points of that device go, whatever their links.
        const bool match = (link.empty() || NamesEqual(link, it->linkName)) &&
                           (device.empty() || NamesEqual(device, it->deviceName)) &&
                           (uniqueId.empty() || uniqueId == id);
        if (!match) {
            ++it;
            continue;
        }
        IoDeleteSymbolicLink(it->linkName); // a link already gone is no obstacle
        deleted.push_back({*it, id});
        it = state.points.erase(it);
    }
    if (deleted.empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;

    // The answer: size and count, one record per point, then the names of each in turn.
    std::size_t size = offsetof(MOUNTMGR_MOUNT_POINTS, MountPoints) + deleted.size() * sizeof(MOUNTMGR_MOUNT_POINT);
    // Names count two bytes per character and the unique id counts bytes: the link
    // "\DosDevices\L:" (14 characters), a 20-character device name and a 16-byte id add 28 + 40 +
    // 16 = 84.
    for (const Deleted& d : deleted)
        size += (d.point.linkName.size() + d.point.deviceName.size()) * 2 + d.uniqueId.size();
    auto* output = static_cast<std::uint8_t*>(irp->SystemBuffer);
    const auto total = std::uint32_t(size);
    const auto count = std::uint32_t(deleted.size());
    // Size and count are written before the size check, so an answer that does not fit still tells
    // the full size. The check at the top guarantees room for these two fields.
    std::memcpy(output, &total, sizeof total);
    std::memcpy(output + 4, &count, sizeof count);
    if (size > irp->OutputBufferLength) {
        *information = offsetof(MOUNTMGR_MOUNT_POINTS, MountPoints);
        return STATUS_BUFFER_OVERFLOW;
    }
    // Two cursors walk the buffer: record over the fixed-size entries, names over the variable
    // data that starts right after the last entry.
    std::size_t record = offsetof(MOUNTMGR_MOUNT_POINTS, MountPoints);
    std::size_t names = record + deleted.size() * sizeof(MOUNTMGR_MOUNT_POINT);
    auto place = [&](const void* data, std::size_t length, std::uint32_t& offset, std::uint16_t& fieldLength) {
        offset = std::uint32_t(names);
        fieldLength = std::uint16_t(length);
        std::memcpy(output + names, data, length);
        names += length;
    };
    for (const Deleted& d : deleted) {
        MOUNTMGR_MOUNT_POINT point{};
        place(d.point.linkName.data(), d.point.linkName.size() * 2, point.SymbolicLinkNameOffset,
              point.SymbolicLinkNameLength);
        place(d.uniqueId.data(), d.uniqueId.size(), point.UniqueIdOffset, point.UniqueIdLength);
        place(d.point.deviceName.data(), d.point.deviceName.size() * 2, point.DeviceNameOffset, point.DeviceNameLength);
        // Copied after the three place calls, since they fill in its offsets and lengths.
        std::memcpy(output + record, &point, sizeof point);
        record += sizeof point;
    }
    *information = size;
    return STATUS_SUCCESS;
}

NTSTATUS DispatchCreateClose(DeviceObject*, Irp* irp) { return Complete(irp, STATUS_SUCCESS, 0); }

NTSTATUS DispatchDeviceControl(DeviceObject*, Irp* irp)
{
    ManagerState& state = State();
    // Held until the request is completed, including the calls to the volume's device and the
    // observer. The mutex is not recursive, so neither may call back into this manager on the same
    // thread.
    std::lock_guard guard(state.lock);
    const auto* input = static_cast<const std::uint8_t*>(irp->SystemBuffer);
    // A null buffer counts as length 0, so the arrival and create handlers fail their size checks
    // before reading it. DeletePoints takes the length from the request itself, hence the separate
    // test of input below.
    const std::uint32_t inputLength = input ? irp->InputBufferLength : 0;
    if (state.observer)
        state.observer(irp->IoControlCode, std::vector<std::uint8_t>(input, input + inputLength));
    if (state.failingCode && irp->IoControlCode == state.failingCode)
        return Complete(irp, state.failure, 0);

    std::uint64_t information = 0;
    NTSTATUS status;
    switch (irp->IoControlCode) {
    case IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION:
        status = VolumeArrival(state, input, inputLength);
        break;
    case IOCTL_MOUNTMGR_CREATE_POINT:
        status = CreatePoint(state, input, inputLength);
        break;
    case IOCTL_MOUNTMGR_DELETE_POINTS:
        status = input ? DeletePoints(state, irp, &information) : STATUS_INVALID_PARAMETER;
        break;
    default:
        status = STATUS_INVALID_DEVICE_REQUEST;
        break;
    }
    return Complete(irp, status, information);
}

} // namespace

NTSTATUS MountPointManager::Start()
{
    ManagerState& state = State();
    std::lock_guard guard(state.lock);
    if (state.device)
        return STATUS_SUCCESS;
    // The driver object survives Stop and is reused, so a later Start creates only the device.
    if (!state.driver) {
        state.driver = IoCreateDriverObject(u"\\Driver\\MountPointManager");
        state.driver->MajorFunction[IRP_MJ_CREATE] = &DispatchCreateClose;
        state.driver->MajorFunction[IRP_MJ_CLOSE] = &DispatchCreateClose;
        state.driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &DispatchDeviceControl;
    }
    return IoCreateHostDevice(state.driver, MOUNTMGR_DEVICE_NAME, MOUNTMGR_DEVICE_TYPE, &state.device);
}

// Clearing the device pointer lets Start create a device again. Forgetting the points does not
// remove their links from the namespace, and the observer and the set failure stay in force.
void MountPointManager::Stop()
{
    ManagerState& state = State();
    std::lock_guard guard(state.lock);
    if (state.device)
        IoDeleteDevice(state.device);
    state.device = nullptr;
    state.volumes.clear();
    state.points.clear();
}

// Copies the names under the lock, so a later arrival or Stop does not affect the caller's copy;
// names is left untouched when nothing is found.
bool MountPointManager::NamesOf(std::u16string_view deviceName, VolumeNames& names)
{
    ManagerState& state = State();
    std::lock_guard guard(state.lock);
    const VolumeNames* volume = FindVolume(state, deviceName);
    if (volume)
        names = *volume;
    return volume != nullptr;
}

void MountPointManager::SetObserver(Observer observer)
{
    ManagerState& state = State();
    std::lock_guard guard(state.lock);
    state.observer = std::move(observer);
}

void MountPointManager::SetFailure(std::uint32_t code, NTSTATUS status)
{
    ManagerState& state = State();
    std::lock_guard guard(state.lock);
    state.failingCode = code;
    state.failure = status;
}

} // namespace Kernel
