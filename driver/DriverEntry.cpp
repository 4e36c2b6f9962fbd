// Driver entry, request routing by target device, and unload.
#include <new>

#include "crypto/PoolMemory.h"
#include "driver/DiskExtension.h"
#include "driver/DiskNames.h"
#include "driver/Driver.h"
#include "platform/kernel/KernelFile.h"

namespace Quillon {

DriverGlobals g_driver{};
std::mutex g_tableMutex;

namespace {

// The crypto core's work buffers (key schedules, decrypted headers) come from the secret pool.
void* CryptoPoolAllocate(std::size_t size)
{
    // NonPagedSecret keeps key material in a pool of its own; CryptoPoolRelease must free with the
    // same tag.
    return Kernel::ExAllocatePoolWithTag(Kernel::PoolType::NonPagedSecret, size, QUIL_TAG);
}
void CryptoPoolRelease(void* block) { Kernel::ExFreePoolWithTag(block, QUIL_TAG); }

// Fills in the result before completing, because the request belongs to its sender again after
// IoCompleteRequest. The status is returned from the argument for the same reason: irp must not be
// read after that call.
NTSTATUS Complete(Kernel::Irp* irp, NTSTATUS status, std::uint64_t information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    Kernel::IoCompleteRequest(irp, Kernel::IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchCreateClose(Kernel::DeviceObject* device, Kernel::Irp* irp)
{
    // The control device keeps no state per open handle, so opening and closing it just succeed;
    // other devices are disks and decide for themselves.
    if (device == g_driver.controlDevice)
        return Complete(irp, STATUS_SUCCESS, 0);
    return DiskCreateClose(device, irp);
}

NTSTATUS DispatchReadWrite(Kernel::DeviceObject* device, Kernel::Irp* irp)
{
    // The control device has no data to read, write or flush, and it must not reach
    // DiskQueueRequest, which is meant for disk devices.
    if (device == g_driver.controlDevice)
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return DiskQueueRequest(device, irp);
}

NTSTATUS DispatchDeviceControl(Kernel::DeviceObject* device, Kernel::Irp* irp)
{
    // A disk's controls join the same queue as its reads and writes, while control requests are
    // served right here, one at a time.
    if (device != g_driver.controlDevice)
        return DiskQueueRequest(device, irp);
    std::uint64_t information = 0;
    NTSTATUS status;
    {
        // Callers inside the host (no handle) are the administrator.
        Platform::ScopedFd none;
        // Without a file the caller becomes uid 0, gid 0 and administrator, and its descriptor
        // points to the empty `none`. That keeps Caller::descriptor non-null, and `none` is
        // declared first so that it outlives the caller.
        Kernel::FileObject* file = irp->File;
        Caller caller{file ? file->CallerUid : 0, file ? file->CallerGid : 0, !file || file->CallerIsAdministrator,
                      file ? &file->PassedFd : &none};
        // Held until the answer is in the buffer and released before Complete, so completion never
        // runs under the table lock.
        std::lock_guard guard(g_tableMutex);
        status = HandleControlRequest(caller, irp->IoControlCode, irp->SystemBuffer, irp->InputBufferLength,
                                      irp->OutputBufferLength, &information);
    }
    return Complete(irp, status, information);
}

} // namespace

NTSTATUS DriverEntry(Kernel::DriverObject* driver)
{
    Kernel::DbgPrint("\nQuillon: Initializing...");
    Kernel::DbgPrint("\nQuillon: Driver version: %d.%d", QX_VERSION_MAJOR, QX_VERSION_MINOR);
    // Installed before the control device exists, so that no request can make the crypto core
    // allocate from anywhere else.
    Tessel::SetPoolAllocator({&CryptoPoolAllocate, &CryptoPoolRelease});

    g_driver.driver = driver;
    g_driver.controlLinkName = QX_CONTROL_LINK_NAME;

    // Not exclusive: several managers (and users) may hold handles at once; each request is
    // atomic under the table lock.
    Kernel::DeviceObject* control = nullptr;
    NTSTATUS status = Kernel::IoCreateDevice(driver, 0, QX_CONTROL_DEVICE_NAME, QX_DEVICE_TYPE, 0, false, &control);
    // Nothing has been created yet, so there is nothing to undo; later failures jump to the labels
    // at the end.
    if (!NT_SUCCESS(status))
        return status;
    control->Flags.fetch_or(Kernel::DO_BUFFERED_IO);
    g_driver.controlDevice = control;

    status = Kernel::IoCreateSymbolicLink(QX_CONTROL_LINK_NAME, QX_CONTROL_DEVICE_NAME);
    if (!NT_SUCCESS(status))
        goto deleteDevice;

    status = Kernel::ZwCreateDirectoryObject(&g_driver.directoryHandle, Kernel::DIRECTORY_ALL_ACCESS,
                                             DISK_DIRECTORY_NAME, Kernel::OBJ_PERMANENT | Kernel::OBJ_CASE_INSENSITIVE);
    if (!NT_SUCCESS(status))
        goto deleteLink;
    // Temporary at once: the directory lives exactly as long as the driver holds its handle.
    Kernel::ZwMakeTemporaryObject(g_driver.directoryHandle);

    // The last step that can fail. The dispatch routines are filled in only after it, so a failed
    // entry leaves none of them set.
    status = DiskTableInitialize(&g_driver.table, QX_DISK_TABLE_CAPACITY);
    if (!NT_SUCCESS(status))
        goto closeDirectory;

    driver->MajorFunction[Kernel::IRP_MJ_CREATE] = &DispatchCreateClose;
    driver->MajorFunction[Kernel::IRP_MJ_CLOSE] = &DispatchCreateClose;
    driver->MajorFunction[Kernel::IRP_MJ_READ] = &DispatchReadWrite;
    driver->MajorFunction[Kernel::IRP_MJ_WRITE] = &DispatchReadWrite;
    driver->MajorFunction[Kernel::IRP_MJ_FLUSH_BUFFERS] = &DispatchReadWrite; // queued behind the writes it covers
    driver->MajorFunction[Kernel::IRP_MJ_DEVICE_CONTROL] = &DispatchDeviceControl;
    driver->DriverUnload = &DriverUnload;
    g_driver.started = true;
    return STATUS_SUCCESS;

// The labels fall through and undo the steps in reverse: a table failure closes the directory,
// then deletes the link, then the device; a link failure deletes only the device.
closeDirectory:
    Kernel::ZwClose(g_driver.directoryHandle);
    g_driver.directoryHandle = nullptr;
deleteLink:
    Kernel::IoDeleteSymbolicLink(QX_CONTROL_LINK_NAME);
deleteDevice:
    Kernel::IoDeleteDevice(control);
    g_driver.controlDevice = nullptr;
    return status;
}

void DriverUnload(Kernel::DriverObject*)
{
    // Makes the unload do nothing after a failed entry, which has already cleaned up, and on a
    // second call.
    if (!g_driver.started)
        return;
    {
        // The lock is given up before the control device is deleted: a request still being served
        // may be waiting for it, and the device goes only together with the thread that serves it.
        std::lock_guard guard(g_tableMutex);
        DiskTableDismountAll(&g_driver.table, true);
    }
    Kernel::ZwMakeTemporaryObject(g_driver.directoryHandle);
    Kernel::ZwClose(g_driver.directoryHandle);
    g_driver.directoryHandle = nullptr;
    Kernel::IoDeleteDevice(g_driver.controlDevice);
    Kernel::IoDeleteSymbolicLink(g_driver.controlLinkName);
    // Cleared after the deletion because the dispatch routines compare against it: with null here,
    // a control request would be routed to a disk queue.
    g_driver.controlDevice = nullptr;
    g_driver.started = false;
}

} // namespace Quillon
