// Disks a crashed driver lost. A driver that ends without its unload (killed, crashed) leaves its
// drive letters behind in the namespace: links to loop devices over its disk files (or to the disk
// files themselves where loop devices are not allowed). The next start of the service clears them,
// and with them the last trace of which letters were mounted; so they are noted before the start.
#pragma once
#include <string>
#include <vector>

// Whether the driver's service runs, as the service manager knows it.
bool DriverServiceRunning();

// The letters ('A'..'Z') whose links point into the driver's disks or at a loop device that was
// over one and is detached now: what a driver that is not running left behind.
std::vector<char> LettersLeftBehind();

// Which of those letters are gone from the namespace now (cleared by a new start of the driver).
std::vector<char> LettersGone(const std::vector<char>& letters);

// "S:, T:"
std::string LetterList(const std::vector<char>& letters);
