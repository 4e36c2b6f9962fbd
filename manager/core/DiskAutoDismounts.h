// Each disk's idle dismount, for the listings of both managers: the driver's records by disk id,
// and the text a listing shows for one.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "manager/core/QXDriverControl.h"

// Each disk's idle dismount by disk id; empty from a driver without idle dismounts. Other errors
// of the request reach the caller.
std::map<std::int32_t, DiskAutoDismount> AutoDismountsOf(QXDriverControl& control);

// "15m, 3m20s left", "15m, in use", or "-" when the disk has none.
std::string AutoDismountText(const std::optional<DiskAutoDismount>& disk);
