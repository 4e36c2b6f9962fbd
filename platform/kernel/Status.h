// Status codes of the kernel layer: the values of NtStatus.h and the mapping of Linux errors.
#pragma once
#include "NtStatus.h"

namespace Kernel {

// The status a Linux errno stands for when a platform call of the layer fails.
NTSTATUS StatusFromErrno(int error);

// Debug output of the driver: a line of information in its log (ServiceLog.h).
void DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Kernel
