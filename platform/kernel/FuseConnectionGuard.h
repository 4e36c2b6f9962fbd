// A small child process that aborts the FUSE connections of the host's disk files once the host
// is gone. A host killed while a disk's worker waits for storage that another of its own disks
// serves (an image on another disk's volume, flushed) cannot end by itself: the worker waits
// uninterruptibly for a request that only the dead host could answer, and the host's connections
// close only when its last thread has ended. The guard learns of the host's end from the death of
// the thread that started it (the host's main thread, which a kill ends at once) and force-
// unmounts every file of the object directories under "\Device", which aborts their connections:
// the waiting requests fail and the host ends.
#pragma once
#include <filesystem>

namespace Kernel {

// Starts the guard for the object directories in devices (<root>/run/quillon/Device); call it
// from the host's main thread once it serves. Only system calls run in the child, so that it may
// be forked from a process with threads. False when no child could be made.
bool StartFuseConnectionGuard(const std::filesystem::path& devices);

// Ends the guard and waits for it, once the host has unloaded (no disk file is left): a stop then
// leaves no process of the host behind.
void StopFuseConnectionGuard();

} // namespace Kernel
