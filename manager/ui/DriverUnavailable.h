// What the main window says once when it runs without a driver: that images cannot be mounted or
// dismounted in this run and why, in the user's terms where the managers have them: not allowed
// (not in the group, with the command that adds the user), or, for a user who is not root, the
// service not registered or not running, with the command that registers or starts it (the
// manager never starts it for such a user).
#pragma once
#include <string>

inline constexpr char DRIVER_UNAVAILABLE[] =
    "The driver is not available: images cannot be mounted or dismounted in this run.";

// Opens the control device once more to learn why; the text for the box.
std::string DriverUnavailableText();
