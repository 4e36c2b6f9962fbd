/*
 * Turns plain calls into request packets, sends them to a device's driver through IoCallDriver and
 * hands the completion status back. Synchronous calls keep the packet on the stack and block in
 * SendAndWait until WakeWaiter has copied the result. Asynchronous calls keep it in a heap
 * AsyncRequest, which CompleteAsync frees before it calls the caller's routine. An open adds to
 * the device's OpenHandles and gives the file object a device reference; a close takes the count
 * back and drops the file.
 */
#include "platform/kernel/DeviceClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/SecureZero.h"
#include "platform/kernel/Device.h"
#include "platform/kernel/Irp.h"

namespace Kernel {

namespace {

struct Waiter {
    Event done{EventType::Notification, false};
    IoStatusBlock status{STATUS_UNSUCCESSFUL, 0};
};

void WakeWaiter(Irp* irp, void* context)
{
    auto* waiter = static_cast<Waiter*>(context);
    // The status is copied before Set, because SendAndWait may read it and return as soon as the
    // event is signalled, which ends the life of the Waiter.
    waiter->status = irp->IoStatus;
    waiter->done.Set();
}

// Sends irp and waits for its completion; the final status block.
IoStatusBlock SendAndWait(DeviceObject* device, Irp& irp)
{
    Waiter waiter;
    irp.Completion = &WakeWaiter;
    irp.CompletionContext = &waiter;
    // The driver may complete the request inside this call, before Wait is reached. The
    // notification event keeps its signal, so Wait then returns at once.
    IoCallDriver(device, &irp);
    waiter.done.Wait();
    return waiter.status;
}

} // namespace

NTSTATUS IoOpenDeviceObject(DeviceObject* device, FileObject** file)
{
    if (device->IsDeleted() || device->IsInitializing())
        return STATUS_NO_SUCH_DEVICE;
    if (device->Exclusive) {
        // The count goes from 0 to 1 in one atomic step: of two simultaneous opens one wins, and
        // the other finds 1 and is refused with the count unchanged.
        int expected = 0;
        if (!device->OpenHandles.compare_exchange_strong(expected, 1))
            return STATUS_ACCESS_DENIED;
    } else {
        device->OpenHandles.fetch_add(1);
    }
    auto* object = new (std::nothrow) FileObject;
    if (!object) {
        device->OpenHandles.fetch_sub(1);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // This reference belongs to the file object, so the device outlives the caller's own reference
    // to it.
    device->Reference();
    object->Device = device;

    Irp irp;
    irp.MajorFunction = IRP_MJ_CREATE;
    irp.File = object;
    const IoStatusBlock result = SendAndWait(device, irp);
    // NT_SUCCESS also accepts informational statuses, so a successful open can return something
    // other than STATUS_SUCCESS. *file is written only on that path.
    if (!NT_SUCCESS(result.Status)) {
        device->OpenHandles.fetch_sub(1);
        object->Dereference(); // drops the device reference too
        return result.Status;
    }
    *file = object;
    return result.Status;
}

NTSTATUS IoOpenDevice(std::u16string_view name, FileObject** file)
{
    DeviceObject* device = nullptr;
    NTSTATUS status = IoReferenceDeviceByName(name, &device);
    if (status != STATUS_SUCCESS)
        return status;
    status = IoOpenDeviceObject(device, file);
    // An open file holds its own reference by now, and a failed open needs none, so the lookup's
    // reference goes in both cases.
    device->Dereference();
    return status;
}

NTSTATUS IoCloseDevice(FileObject* file)
{
    DeviceObject* device = file->Device;
    Irp irp;
    irp.MajorFunction = IRP_MJ_CLOSE;
    irp.File = file;
    const IoStatusBlock result = SendAndWait(device, irp);
    // The count and the file go whatever the driver answered, so the caller gives up its file
    // reference even on an error status. The count is lowered first, since the file's reference
    // may be the last one keeping the device alive.
    device->OpenHandles.fetch_sub(1);
    file->Dereference();
    return result.Status;
}

NTSTATUS IoDeviceControlObject(DeviceObject* device, FileObject* file, std::uint32_t code, const void* input,
                               std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                               std::uint64_t* information)
{
    // One buffer serves both directions, so it takes the larger length, zeroed. With 16 bytes in
    // and 64 out it has 64 bytes: the input, then 48 zeros.
    const std::size_t size = std::max(inputLength, outputLength);
    void* buffer = nullptr;
    if (size) {
        buffer = std::calloc(1, size);
        if (!buffer)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (inputLength)
            std::memcpy(buffer, input, inputLength);
    }
    Irp irp;
    irp.MajorFunction = IRP_MJ_DEVICE_CONTROL;
    irp.File = file;
    irp.IoControlCode = code;
    irp.InputBufferLength = inputLength;
    irp.OutputBufferLength = outputLength;
    irp.SystemBuffer = buffer;
    const IoStatusBlock result = SendAndWait(device, irp);
    // The copy is limited to the caller's room: with outputLength 64, an Information of 24 copies
    // 24 bytes and one of 100 copies 64. The minimum is taken in 64 bits so that a large count is
    // not cut short first.
    if (!NT_ERROR(result.Status) && output && buffer)
        std::memcpy(output, buffer, std::min<std::uint64_t>(result.Information, outputLength));
    if (buffer) {
        Base::SecureZero(buffer, size); // a mount request carries a header key
        std::free(buffer);
    }
    if (information)
        *information = result.Information;
    return result.Status;
}

NTSTATUS IoDeviceControl(FileObject* file, std::uint32_t code, const void* input, std::uint32_t inputLength,
                         void* output, std::uint32_t outputLength, std::uint64_t* information)
{
    return IoDeviceControlObject(file->Device, file, code, input, inputLength, output, outputLength, information);
}

namespace {

NTSTATUS ReadWrite(FileObject* file, bool write, std::uint64_t offset, void* buffer, std::uint32_t length,
                   std::uint64_t* information)
{
    // The list and the packet can live on the stack because SendAndWait returns only after
    // completion.
    Mdl mdl{buffer, length, nullptr};
    Irp irp;
    irp.MajorFunction = write ? IRP_MJ_WRITE : IRP_MJ_READ;
    irp.File = file;
    irp.ByteOffset = offset;
    irp.Length = length;
    irp.MdlAddress = buffer ? &mdl : nullptr;
    const IoStatusBlock result = SendAndWait(file->Device, irp);
    if (information)
        *information = result.Information;
    return result.Status;
}

// Everything an asynchronous request needs until it completes, in one allocation: the driver gets
// pointers to irp and mdl inside it, so it must not move or be freed earlier.
struct AsyncRequest {
    Irp irp;
    Mdl mdl;
    FileObject* file;
    IoDoneRoutine done;
    void* context;
};

void CompleteAsync(Irp* irp, void* context)
{
    auto* request = static_cast<AsyncRequest*>(context);
    // All that done needs is copied out first, since the packet itself lies inside the request
    // deleted below. By the time done runs, the request's file reference is gone too.
    const IoStatusBlock result = irp->IoStatus;
    IoDoneRoutine done = request->done;
    void* doneContext = request->context;
    request->file->Dereference();
    delete request;
    done(doneContext, result.Status, result.Information);
}

// A request that completes through CompleteAsync, holding a reference on the file; null (and
// done called with STATUS_INSUFFICIENT_RESOURCES) when there is no memory for it.
AsyncRequest* NewAsyncRequest(FileObject* file, std::uint8_t major, IoDoneRoutine done, void* context)
{
    auto* request = new (std::nothrow) AsyncRequest{};
    if (!request) {
        // Here done runs on the caller's own thread, before the send function returns, so its
        // context must be ready before sending.
        done(context, STATUS_INSUFFICIENT_RESOURCES, 0);
        return nullptr;
    }
    // Keeps the file alive if the caller closes it while the request is under way; CompleteAsync
    // gives this reference back.
    file->Reference();
    request->file = file;
    request->done = done;
    request->context = context;
    request->irp.MajorFunction = major;
    request->irp.File = file;
    request->irp.Completion = &CompleteAsync;
    request->irp.CompletionContext = request;
    return request;
}

} // namespace

NTSTATUS IoReadDevice(FileObject* file, std::uint64_t offset, void* buffer, std::uint32_t length,
                      std::uint64_t* information)
{
    return ReadWrite(file, false, offset, buffer, length, information);
}

NTSTATUS IoWriteDevice(FileObject* file, std::uint64_t offset, const void* buffer, std::uint32_t length,
                       std::uint64_t* information)
{
    return ReadWrite(file, true, offset, const_cast<void*>(buffer), length, information);
}

namespace {

void SendTransfer(FileObject* file, std::uint8_t major, std::uint8_t minor, std::uint64_t offset, void* buffer,
                  std::uint32_t length, IoDoneRoutine done, void* context)
{
    AsyncRequest* request = NewAsyncRequest(file, major, done, context);
    if (!request)
        return;
    request->mdl = Mdl{buffer, length, nullptr};
    Irp& irp = request->irp;
    irp.MinorFunction = minor;
    irp.ByteOffset = offset;
    irp.Length = length;
    irp.MdlAddress = buffer ? &request->mdl : nullptr;
    // The request may already be completed and deleted when this returns, so nothing may touch it
    // afterwards.
    IoCallDriver(file->Device, &irp);
}

} // namespace

void IoSendReadWrite(FileObject* file, bool write, std::uint64_t offset, void* buffer, std::uint32_t length,
                     IoDoneRoutine done, void* context)
{
    SendTransfer(file, write ? IRP_MJ_WRITE : IRP_MJ_READ, 0, offset, buffer, length, done, context);
}

void IoSendPartialSectorWrite(FileObject* file, std::uint64_t offset, const void* buffer, std::uint32_t length,
                              IoDoneRoutine done, void* context)
{
    SendTransfer(file, IRP_MJ_WRITE, IRP_MN_PARTIAL_SECTORS, offset, const_cast<void*>(buffer), length, done, context);
}

void IoSendFlush(FileObject* file, IoDoneRoutine done, void* context)
{
    if (AsyncRequest* request = NewAsyncRequest(file, IRP_MJ_FLUSH_BUFFERS, done, context))
        IoCallDriver(file->Device, &request->irp);
}

} // namespace Kernel
