// The object namespace mirrored under a private root: names, links, directories, devices.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KernelTestRoot.h"
#include "platform/kernel/Device.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/kernel/ObjectNamespace.h"

namespace {

using namespace Kernel;
namespace fs = std::filesystem;

// Each case is parsed under a private root, so an expected object path can be written relative to
// the namespace folder, while a Linux file is expected under its own absolute path.
TEST(ObjectNamespace, NamesMapToTheMirrorOrToLinuxFiles)
{
    KernelTest::KernelRoot root;
    struct Case {
        std::u16string name;
        NTSTATUS status;
        bool linuxFile;
        fs::path path; // relative to the namespace for object names
    };
    const Case cases[] = {
        {u"\\Device\\QXDiskControl40", STATUS_SUCCESS, false, "Device/QXDiskControl40"},
        {u"\\??\\QXDiskControl40", STATUS_SUCCESS, false, "DosDevices/QXDiskControl40"},
        {u"\\DosDevices\\Z:", STATUS_SUCCESS, false, "DosDevices/Z:"},
        {u"\\??\\/home/a/x.img", STATUS_SUCCESS, true, "/home/a/x.img"},
        {u"\\Foo\\bar", STATUS_OBJECT_NAME_INVALID, false, ""},
        {u"relative", STATUS_OBJECT_NAME_INVALID, false, ""},
        {u"", STATUS_OBJECT_NAME_INVALID, false, ""},
        {u"\\Device\\..\\etc", STATUS_OBJECT_NAME_INVALID, false, ""},
        {u"\\Device\\a/b", STATUS_OBJECT_NAME_INVALID, false, ""},
        {u"\\Device\\\\x", STATUS_OBJECT_NAME_INVALID, false, ""},
        {u"\\??\\/bad" + std::u16string(1, char16_t(0xD800)), STATUS_OBJECT_NAME_INVALID, false, ""},
    };
    for (const Case& c : cases) {
        ObjectName parsed;
        EXPECT_EQ(ParseObjectName(c.name, parsed), c.status);
        // After a refusal the parsed fields carry no expected value, so only the status is
        // compared.
        if (c.status != STATUS_SUCCESS)
            continue;
        EXPECT_EQ(parsed.linuxFile, c.linuxFile);
        EXPECT_EQ(parsed.path, c.linuxFile ? c.path : root.Namespace() / c.path);
    }
}

TEST(ObjectNamespace, LinksCompareWithoutCaseAndCollide)
{
    KernelTest::KernelRoot root;
    // The target device is not created in this test: a link may name something that does not
    // exist.
    ASSERT_EQ(IoCreateSymbolicLink(u"\\??\\Q:", u"\\Device\\QXVirtualDisks\\DiskQ"), STATUS_SUCCESS);
    // On disk the link holds the absolute path of the mirrored target, not the object name it was
    // given.
    EXPECT_EQ(fs::read_symlink(root.Namespace() / "DosDevices/Q:"), root.Namespace() / "Device/QXVirtualDisks/DiskQ");
    // The other prefix and the other case still lead to the same entry, so this collides with Q:
    // even though the target differs.
    EXPECT_EQ(IoCreateSymbolicLink(u"\\DosDevices\\q:", u"\\Device\\X"), STATUS_OBJECT_NAME_COLLISION);
    HANDLE handle = nullptr;
    ASSERT_EQ(ZwOpenSymbolicLinkObject(&handle, 0, u"\\DosDevices\\q:"), STATUS_SUCCESS);
    ZwClose(handle);
    EXPECT_EQ(IoDeleteSymbolicLink(u"\\??\\q:"), STATUS_SUCCESS);
    // The link was made as Q: and deleted as q:, so neither opening nor deleting it again may find
    // anything.
    EXPECT_EQ(ZwOpenSymbolicLinkObject(&handle, 0, u"\\??\\Q:"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(IoDeleteSymbolicLink(u"\\??\\Q:"), STATUS_OBJECT_NAME_NOT_FOUND);

    // A name someone else put there (an administrator's C: to "/") counts as present.
    fs::create_symlink("/", root.Namespace() / "DosDevices/C:");
    EXPECT_EQ(ZwOpenSymbolicLinkObject(&handle, 0, u"\\??\\C:"), STATUS_SUCCESS);
    ZwClose(handle);
}

TEST(ObjectNamespace, TemporaryDirectoryGoesWithItsLastHandle)
{
    KernelTest::KernelRoot root;
    HANDLE directory = nullptr;
    // OBJ_PERMANENT keeps the directory independent of its handles until ZwMakeTemporaryObject
    // takes that away.
    ASSERT_EQ(ZwCreateDirectoryObject(&directory, 0, u"\\Device\\Disks", OBJ_PERMANENT), STATUS_SUCCESS);
    HANDLE again = nullptr;
    // DISKS differs from Disks only in case, so it collides. No handle comes from the failed call,
    // and there is none to close.
    EXPECT_EQ(ZwCreateDirectoryObject(&again, 0, u"\\Device\\DISKS", 0), STATUS_OBJECT_NAME_COLLISION);
    EXPECT_TRUE(fs::is_directory(root.Namespace() / "Device/Disks"));
    ASSERT_EQ(ZwMakeTemporaryObject(directory), STATUS_SUCCESS);
    // Making the object temporary does not remove it at once: the open handle still holds it, and
    // closing that handle is what deletes the folder on disk.
    EXPECT_TRUE(IsDirectoryObject(u"\\DEVICE\\DISKS"));
    ZwClose(directory);
    EXPECT_FALSE(IsDirectoryObject(u"\\DEVICE\\DISKS"));
    EXPECT_FALSE(fs::exists(root.Namespace() / "Device/Disks"));
}

// Completes a request at once with success. The status is set before IoCompleteRequest, because
// the request may no longer be touched after that call; for the same reason the return value is a
// constant and is not read back from the request.
NTSTATUS CompleteSuccess(DeviceObject*, Irp* irp)
{
    irp->IoStatus = {STATUS_SUCCESS, 0};
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

TEST(ObjectNamespace, DevicesNeedTheirDirectoryHaveUniqueNamesAndHonourExclusiveAndInitializing)
{
    KernelTest::KernelRoot root;
    DriverObject* driver = IoCreateDriverObject(u"\\Driver\\Test");
    driver->MajorFunction[IRP_MJ_CREATE] = &CompleteSuccess;
    driver->MajorFunction[IRP_MJ_CLOSE] = &CompleteSuccess;

    DeviceObject* device = nullptr;
    // With the parent directory missing the answer is about the path. Once the directory exists, a
    // missing device gives STATUS_OBJECT_NAME_NOT_FOUND instead, as the end of this test shows.
    EXPECT_EQ(IoCreateDevice(driver, 8, u"\\Device\\Missing\\Disk", FILE_DEVICE_DISK, 0, false, &device),
              STATUS_OBJECT_PATH_NOT_FOUND);
    HANDLE directory = nullptr;
    ASSERT_EQ(ZwCreateDirectoryObject(&directory, 0, u"\\Device\\Disks", 0), STATUS_SUCCESS);
    // Asks for an 8-byte extension and, with the true argument, for exclusive use, on which the
    // second open below depends.
    ASSERT_EQ(IoCreateDevice(driver, 8, u"\\Device\\Disks\\DiskA", FILE_DEVICE_DISK, 0, true, &device), STATUS_SUCCESS);
    // The extension must start zeroed; its 8 bytes are read as one 64-bit number.
    EXPECT_EQ(*static_cast<std::uint64_t*>(device->DeviceExtension), 0u);
    DeviceObject* twin = nullptr;
    EXPECT_EQ(IoCreateDevice(driver, 0, u"\\Device\\disks\\diska", FILE_DEVICE_DISK, 0, false, &twin),
              STATUS_OBJECT_NAME_COLLISION);

    FileObject* first = nullptr;
    EXPECT_EQ(IoOpenDevice(u"\\Device\\Disks\\DiskA", &first), STATUS_NO_SUCH_DEVICE); // still initializing
    // A new device refuses opens until its creator clears this flag, so a driver can finish its
    // setup first.
    device->Flags.fetch_and(~DO_DEVICE_INITIALIZING);
    ASSERT_EQ(IoOpenDevice(u"\\Device\\Disks\\DiskA", &first), STATUS_SUCCESS);
    FileObject* second = nullptr;
    // The device is exclusive and first is still open, so a second open is denied, whatever the
    // case of the name. Closing first makes the device free again.
    EXPECT_EQ(IoOpenDevice(u"\\Device\\DISKS\\diska", &second), STATUS_ACCESS_DENIED);
    EXPECT_EQ(IoCloseDevice(first), STATUS_SUCCESS);
    ASSERT_EQ(IoOpenDevice(u"\\Device\\Disks\\DiskA", &second), STATUS_SUCCESS);
    EXPECT_EQ(IoCloseDevice(second), STATUS_SUCCESS);

    // Torn down from the inside out: the device, then the directory that holds its name, then the
    // driver that owns it.
    IoDeleteDevice(device);
    EXPECT_EQ(IoOpenDevice(u"\\Device\\Disks\\DiskA", &first), STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(directory);
    IoDeleteDriverObject(driver);
}

} // namespace
