// Drive-letter volumes in the kernel layer: which names are drive letters, the file-system
// requests a volume opened by its letter answers (and a plain file refuses), and the host's
// mount point manager device, reachable in-process only.
#include <gtest/gtest.h>

#include <fstream>

#include "KernelTestRoot.h"
#include "MountManagerProtocol.h"
#include "platform/kernel/Device.h"
#include "platform/kernel/KernelFile.h"
#include "platform/kernel/MountPointManager.h"
#include "platform/kernel/Volume.h"

namespace {

using namespace Kernel;
namespace fs = std::filesystem;

// A drive letter is exactly one Latin letter and a colon in the DosDevices directory, and it is
// reported in upper case.
TEST(Volume, DriveLetterNames)
{
    KernelTest::KernelRoot root;
    struct Case {
        std::u16string name;
        char16_t letter;
    };
    // A zero marks a name that parses but is no drive letter: a longer name, two letters, a digit,
    // a missing colon, another directory, or a Linux file whose path merely ends in Q:.
    const Case cases[] = {
        {u"\\DosDevices\\Q:", u'Q'}, {u"\\??\\q:", u'Q'},      {u"\\DosDevices\\QXDiskControl40", 0},
        {u"\\DosDevices\\AB:", 0},   {u"\\DosDevices\\1:", 0}, {u"\\DosDevices\\Q", 0},
        {u"\\Device\\Q:", 0},        {u"\\??\\/tmp/Q:", 0},
    };
    for (const Case& c : cases) {
        ObjectName parsed;
        ASSERT_EQ(ParseObjectName(c.name, parsed), STATUS_SUCCESS);
        // LetterOfKey works on the key of an object name, so a Linux file is settled as 0 without
        // asking it.
        EXPECT_EQ(parsed.linuxFile ? 0 : Volume::LetterOfKey(parsed.key), c.letter);
    }
    EXPECT_EQ(Volume::Folder(u'Q'), root.Path() / "media/quillon/Q");
}

// Sends a file-system request without buffers straight to the device behind an open file, and
// returns the final status whether the request completes at once or later.
NTSTATUS SendFileSystemRequest(FileObject* file, std::uint32_t code)
{
    DeviceObject* top = IoGetRelatedDeviceObject(file);
    if (!top)
        return STATUS_INSUFFICIENT_RESOURCES;
    Event event(EventType::Notification, false);
    IoStatusBlock ioStatus{STATUS_UNSUCCESSFUL, 0};
    Irp* irp = IoBuildDeviceIoControlRequest(code, top, nullptr, 0, nullptr, 0, false, &event, &ioStatus);
    // The builder makes a device-control request. It is turned into a file-system request for this
    // file here, and that must be done before IoCallDriver hands it over.
    irp->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    irp->MinorFunction = IRP_MN_USER_FS_REQUEST;
    irp->File = file;
    NTSTATUS status = IoCallDriver(top, irp);
    // While the request is pending, event and ioStatus, both on this stack, are still in use, so
    // the function must not return before the wait ends. The result is then in ioStatus, since the
    // returned status only said that it was pending.
    if (status == STATUS_PENDING) {
        event.Wait();
        status = ioStatus.Status;
    }
    return status;
}

TEST(Volume, OnlyAFileOpenedByADriveLetterAnswersVolumeRequests)
{
    KernelTest::KernelRoot root;
    const fs::path plain = root.Path() / "plain.bin";
    std::ofstream(plain) << "some bytes";
    // A letter for a Linux file: no loop device, no file system, and nothing to lock.
    ASSERT_EQ(IoCreateSymbolicLink(u"\\??\\V:", u"\\??\\" + plain.u16string()), STATUS_SUCCESS);
    struct Case {
        std::u16string name;
        NTSTATUS answer;
    };
    // Both names lead to the same file on disk. Only the way it was opened differs, so the answers
    // must depend on the name used.
    const Case cases[] = {{u"\\DosDevices\\V:", STATUS_SUCCESS},
                          {u"\\??\\" + plain.u16string(), STATUS_INVALID_DEVICE_REQUEST}};
    for (const Case& c : cases) {
        HANDLE handle = nullptr;
        IoStatusBlock ioStatus{};
        ASSERT_EQ(ZwCreateFile(&handle, GENERIC_READ | SYNCHRONIZE, c.name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               &ioStatus, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                               FILE_SYNCHRONOUS_IO_NONALERT),
                  STATUS_SUCCESS);
        FileObject* file = nullptr;
        ASSERT_EQ(ObReferenceFileByHandle(handle, FILE_READ_DATA, &file), STATUS_SUCCESS);
        EXPECT_EQ(SendFileSystemRequest(file, FSCTL_LOCK_VOLUME), c.answer);
        EXPECT_EQ(SendFileSystemRequest(file, FSCTL_DISMOUNT_VOLUME), c.answer);
        EXPECT_EQ(SendFileSystemRequest(file, 0x90000), STATUS_INVALID_DEVICE_REQUEST); // not a volume request
        // The reference from ObReferenceFileByHandle is separate from the handle, so both have to
        // be released.
        ObDereferenceObject(file);
        ZwClose(handle);
    }
    EXPECT_EQ(IoDeleteSymbolicLink(u"\\??\\V:"), STATUS_SUCCESS);
    // Deleting the letter removes only the link and leaves the file it pointed to.
    EXPECT_TRUE(fs::exists(plain));
}

TEST(Volume, TheMountPointManagerIsAHostDeviceWithoutASocket)
{
    KernelTest::KernelRoot root;
    ASSERT_EQ(MountPointManager::Start(), STATUS_SUCCESS);
    DeviceObject* manager = nullptr;
    ASSERT_EQ(IoReferenceDeviceByName(MOUNTMGR_DEVICE_NAME, &manager), STATUS_SUCCESS);
    EXPECT_FALSE(manager->IsInitializing());
    EXPECT_EQ(manager->DeviceType, MOUNTMGR_DEVICE_TYPE);
    // The lookup took a reference on the device, which is given back before Stop takes the device
    // away.
    manager->Dereference();
    // symlink_status does not follow links, so even a dangling link at this place would count as
    // present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root.Namespace() / "Device/MountPointManager")));
    MountPointManager::Stop();
    // After Stop the name must be gone as well, not just the device behind it.
    EXPECT_EQ(IoReferenceDeviceByName(MOUNTMGR_DEVICE_NAME, &manager), STATUS_OBJECT_NAME_NOT_FOUND);
}

} // namespace
