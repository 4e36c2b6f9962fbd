// What the mounting thread hands to a new disk worker, and what the worker reports back.
#pragma once
#include <cstdint>

#include "platform/kernel/Device.h"
#include "platform/kernel/Event.h"

namespace Quillon {

// The mounting thread fills it before the worker starts and waits on event; the worker reads it
// and writes status before it sets event.
struct DiskStartBlock {
    const std::uint8_t* request;  // the MountRequest with its path; set before the worker starts
    std::uint32_t requestLength;  // set before the worker starts
    Kernel::DeviceObject* device; // set before the worker starts
    NTSTATUS status;              // the worker's until event is set: STATUS_UNSUCCESSFUL until it reports
    Kernel::Event event;          // set by the worker once status is final; the block is gone after that
};

} // namespace Quillon
