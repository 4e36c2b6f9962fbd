// Idle dismount: a thread of the daemon that tries a plain dismount of each disk that no read,
// write or flush has reached for its idle time, through the same path as a user's dismount (the
// volume flushed, refused while held, a failed final flush reported). A disk found in use stays
// mounted, is tried again later, and is logged once until it is used again.
#pragma once
#include <cstdint>

namespace Quillon {

// Started by the program after the entry, stopped before the unload.
void StartIdleDismount();
void StopIdleDismount();

// A disk's idle time was set: the thread looks again at once. Callable under g_tableMutex.
void WakeIdleDismount();

// How long a disk found in use waits for its next try.
std::uint32_t IdleRetrySeconds(std::uint32_t idleSeconds);

} // namespace Quillon
