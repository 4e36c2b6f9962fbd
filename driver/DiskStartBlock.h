// What the mounting thread hands to a new disk worker, and what the worker reports back.
#pragma once
#include <cstdint>

#include "platform/kernel/Device.h"
#include "platform/kernel/Event.h"

namespace Quillon {

struct DiskStartBlock {
    const std::uint8_t* request; // the MountRequest with its path
    std::uint32_t requestLength;
    Kernel::DeviceObject* device;
    NTSTATUS status;     // STATUS_UNSUCCESSFUL until the worker reports
    Kernel::Event event; // set by the worker once status is final; the block is gone after that
};

} // namespace Quillon
