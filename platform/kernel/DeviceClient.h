// The caller's side of devices, as the I/O manager offers it to programs: open and close by
// name, buffered device control, direct reads and writes over the caller's buffer. Used by the
// control socket, the FUSE host and in-process callers (tests, tools).
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/kernel/FileObject.h"
#include "platform/kernel/Status.h"

namespace Kernel {

class DeviceObject;

// Sends create. An exclusive device already open, a deleted or still initializing device are
// refused (STATUS_ACCESS_DENIED, STATUS_NO_SUCH_DEVICE) without reaching the driver.
NTSTATUS IoOpenDevice(std::u16string_view name, FileObject** file);
NTSTATUS IoOpenDeviceObject(DeviceObject* device, FileObject** file);
// Sends close and drops the file object; the close status is returned.
NTSTATUS IoCloseDevice(FileObject* file);

// Buffered device control: output is copied back (byte count bytes, at most outputLength) only
// for success and warning statuses; *information gets the byte count in every case.
NTSTATUS IoDeviceControl(FileObject* file, std::uint32_t code, const void* input, std::uint32_t inputLength,
                         void* output, std::uint32_t outputLength, std::uint64_t* information);
NTSTATUS IoDeviceControlObject(DeviceObject* device, FileObject* file, std::uint32_t code, const void* input,
                               std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                               std::uint64_t* information);

// Direct I/O: the driver sees a page list over buffer; the write never needs a copy.
NTSTATUS IoReadDevice(FileObject* file, std::uint64_t offset, void* buffer, std::uint32_t length,
                      std::uint64_t* information);
NTSTATUS IoWriteDevice(FileObject* file, std::uint64_t offset, const void* buffer, std::uint32_t length,
                       std::uint64_t* information);

// Asynchronous read or write: done runs once, on whatever thread completes the request; buffer
// must stay valid until then.
using IoDoneRoutine = void (*)(void* context, NTSTATUS status, std::uint64_t information);
void IoSendReadWrite(FileObject* file, bool write, std::uint64_t offset, void* buffer, std::uint32_t length,
                     IoDoneRoutine done, void* context);

// The same for a write that may start and end inside sectors (IRP_MN_PARTIAL_SECTORS): a disk
// reads, patches and writes back the sectors it covers as one request.
void IoSendPartialSectorWrite(FileObject* file, std::uint64_t offset, const void* buffer, std::uint32_t length,
                              IoDoneRoutine done, void* context);

// Asynchronous flush: what was written to the device reaches stable storage before done runs.
void IoSendFlush(FileObject* file, IoDoneRoutine done, void* context);

} // namespace Kernel
