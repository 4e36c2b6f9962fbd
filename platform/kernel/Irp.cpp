/*
 * Carries requests from a sender to a device's driver and back through the sender's completion
 * routine. IoCallDriver picks the driver's handler by the request's kind, and whoever finishes the
 * request ends it with IoCompleteRequest. A buffered device control is built as one allocation
 * that holds the request together with the sender's output, event and status addresses; its
 * completion copies the results out, frees everything and sets the event last. The synchronous
 * send keeps the event and status block on its own stack, so it stays until that event is set.
 */
#include "platform/kernel/Irp.h"
#include "platform/kernel/ServiceLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/SecureZero.h"
#include "platform/kernel/Device.h"

namespace Kernel {

namespace {
std::atomic<bool> g_mdlMappingFails{false}; // atomic
}

void SetMdlMappingFailure(bool fail) { g_mdlMappingFails.store(fail); }

void* MmGetSystemAddressForMdlSafe(Mdl* mdl, MmPagePriority)
{
    if (!mdl)
        return nullptr;
    // A list that is already mapped keeps its address, so the test hook can fail only a first
    // mapping.
    if (!mdl->MappedSystemVa) {
        if (g_mdlMappingFails.load())
            return nullptr;
        mdl->MappedSystemVa = mdl->StartVa;
    }
    return mdl->MappedSystemVa;
}

void IoMarkIrpPending(Irp* irp) { irp->PendingReturned = true; }

void IoCompleteRequest(Irp* irp, std::int8_t priorityBoost)
{
    // The exchange lets one caller alone see false, even when two threads complete at the same
    // moment, so the completion routine cannot run twice.
    if (irp->Completed.exchange(true)) {
        LogMessage(LogLevel::Error, "kernel: request %p completed twice", static_cast<void*>(irp));
        std::abort();
    }
    irp->PriorityBoost = priorityBoost;
    // The routine may free the request, as CompleteBuiltRequest does, so nothing may touch irp
    // after this call.
    if (irp->Completion)
        irp->Completion(irp, irp->CompletionContext);
}

NTSTATUS IoCallDriver(DeviceObject* device, Irp* irp)
{
    // A kind above 0x1B never indexes the table. The request is still completed, so the sender's
    // routine runs here too.
    if (irp->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
        irp->IoStatus = {STATUS_INVALID_DEVICE_REQUEST, 0};
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return device->Driver->MajorFunction[irp->MajorFunction](device, irp);
}

namespace {

struct BuiltRequest {
    Irp irp;
    void* output;
    std::uint32_t outputLength;
    Event* event;
    IoStatusBlock* ioStatus;
    std::size_t bufferSize;
};

void CompleteBuiltRequest(Irp* irp, void* context)
{
    auto* built = static_cast<BuiltRequest*>(context);
    if (!NT_ERROR(irp->IoStatus.Status) && built->output && irp->SystemBuffer) {
        // A driver that reports 24 bytes for a 16-byte output has 16 copied.
        const auto count = std::min<std::uint64_t>(irp->IoStatus.Information, built->outputLength);
        std::memcpy(built->output, irp->SystemBuffer, count);
    }
    *built->ioStatus = irp->IoStatus;
    // Taken out before the delete; Set comes last because the waiter may then return and drop its
    // output, status block and event.
    Event* event = built->event;
    if (irp->SystemBuffer) {
        Base::SecureZero(irp->SystemBuffer, built->bufferSize);
        std::free(irp->SystemBuffer);
    }
    delete built;
    event->Set();
}

} // namespace

Irp* IoBuildDeviceIoControlRequest(std::uint32_t code, DeviceObject*, const void* input, std::uint32_t inputLength,
                                   void* output, std::uint32_t outputLength, bool internal, Event* event,
                                   IoStatusBlock* ioStatus)
{
    auto* built = new (std::nothrow) BuiltRequest{};
    if (!built)
        return nullptr;
    built->output = output;
    built->outputLength = outputLength;
    built->event = event;
    built->ioStatus = ioStatus;
    // One buffer serves both directions: 8 bytes in and 24 out make 24, with the bytes after the
    // input zero.
    built->bufferSize = std::max(inputLength, outputLength);
    Irp& irp = built->irp;
    irp.MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    irp.IoControlCode = code;
    irp.InputBufferLength = inputLength;
    irp.OutputBufferLength = outputLength;
    if (built->bufferSize) {
        irp.SystemBuffer = std::calloc(1, built->bufferSize);
        if (!irp.SystemBuffer) {
            delete built;
            return nullptr;
        }
        if (input && inputLength)
            std::memcpy(irp.SystemBuffer, input, inputLength);
    }
    irp.Completion = &CompleteBuiltRequest;
    irp.CompletionContext = built;
    return &irp;
}

NTSTATUS IoSendSynchronousDeviceControl(DeviceObject* device, std::uint32_t code, const void* input,
                                        std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                                        std::uint64_t* information)
{
    Event event(EventType::Notification, false);
    IoStatusBlock ioStatus{STATUS_UNSUCCESSFUL, 0};
    Irp* irp =
        IoBuildDeviceIoControlRequest(code, device, input, inputLength, output, outputLength, false, &event, &ioStatus);
    if (!irp)
        return STATUS_INSUFFICIENT_RESOURCES;
    // From this call on irp may already be freed; only the status block tells the result.
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING)
        event.Wait();
    event.Wait(); // the completion has run either way; its copy of the status is final
    status = ioStatus.Status;
    if (information)
        *information = ioStatus.Information;
    return status;
}

} // namespace Kernel
