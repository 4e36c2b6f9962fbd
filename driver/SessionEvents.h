// Dismounts on the system's power and session events, where systemd-logind runs on the system
// bus: before the machine sleeps (under a delay lock, released once the disks are down) and when
// a user's last session ends (that user's disks; root's stay). Plain dismounts through the path of
// a user's dismount; what stays is logged, and before sleeping forced when the settings say so.
// The bus is served by a thread of its own, which takes the table lock only to dismount, as a
// control request does. Without a system bus or logind it logs so once and does nothing.
#pragma once
#include "driver/DaemonSettings.h"

namespace Quillon {

// Started by the program after the entry, stopped before the unload.
void StartSessionEvents(const DaemonSettings& settings);
void StopSessionEvents();

} // namespace Quillon
