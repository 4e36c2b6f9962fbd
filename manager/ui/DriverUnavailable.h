// What the main window says when it runs without a driver: once at the start when there was none,
// and once when the driver stops under the open window; that images cannot be mounted or
// dismounted and why, in the user's terms where the managers have them: not allowed (not in the
// group, with the command that adds the user), the service not registered, not running or not
// started, with the command that registers or starts it (the manager never starts it for a user).
#pragma once
#include <string>

#include "manager/core/UserMessages.h"

inline constexpr char DRIVER_UNAVAILABLE[] =
    "The driver is not available: images cannot be mounted or dismounted in this run.";

// Opens the control device once more to learn why; the text for the box.
std::string DriverUnavailableText();
// The same after the driver stopped under the window: DRIVER_STOPPED and why.
std::string DriverStoppedText();
