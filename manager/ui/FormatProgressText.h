// What the format progress dialog says beside its bar: the percentage done and, once the pace is
// known, about how long the rest takes ("42% done, about 3 minutes left").
#pragma once
#include <chrono>
#include <string>

// fraction: 0 to 1 done; elapsed: since the creation started. The time left is the pace so far
// applied to the rest; it is left out until 1% is done and a second has passed.
std::string FormatProgressText(double fraction, std::chrono::steady_clock::duration elapsed);
