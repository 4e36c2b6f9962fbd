// The driver for one command of tollgate-cli: opened as the manager opens it (starting its service
// when the device is missing), waited for while another manager holds it or it does not answer,
// and, when it cannot be had, a failure that says why in the user's terms: not root, service not
// registered, service not starting, driver in use, driver not answering. A driver found stopped and started again is
// reported with the drive letters its crashed run lost.
#pragma once
#include <cstdint>
#include <memory>

#include "manager/core/QXDriverControl.h"

std::shared_ptr<QXDriverControl> OpenDriver(std::uint32_t waitSeconds);
