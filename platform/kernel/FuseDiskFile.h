// One disk device served as a regular file through a FUSE session of its own (low-level API):
// the file at the device's path in its object directory is the mount point, and the session's
// root is the disk file itself, size the disk's length, mode 0600 (0400 read-only). Opening,
// closing, reading and writing the file become create, close, read and write requests on the
// device, and fsync a flush.
//
// A disk whose device allows it (DeviceObject::CacheWrites: its image has room for every write)
// is read and written through the file's page cache, as a loop device uses a plain file: reads
// are served from the cache with read-ahead, writes are taken into it and reach the device at
// write-back, and fsync (every flush of the loop device over the file) answers only once every
// write before it is on the device and the device has flushed it. A failed write-back is
// reported by the next fsync. Any other disk uses direct I/O: every read and write reaches the
// device and is answered by it.
//
// Every disk has its own connection, request limits and threads, so one disk's backlog never
// holds another's (an image may live on another disk's volume). No thread waits for a transfer:
// a read or write is handed to the device with a buffer of the disk's own fixed set and answered
// from the request's completion, on whatever thread completes it. (An idle disk completes a read
// at once in the thread that hands it on; the session's other thread goes on receiving.)
#pragma once
#include <filesystem>
#include <memory>

#include "platform/kernel/Status.h"

namespace Kernel {

class DeviceObject;

class FuseDiskFile {
public:
    FuseDiskFile(DeviceObject* device, std::filesystem::path path);
    ~FuseDiskFile();
    FuseDiskFile(const FuseDiskFile&) = delete;
    FuseDiskFile& operator=(const FuseDiskFile&) = delete;

    // Creates the file, mounts the session on it and starts serving; STATUS_NO_SUCH_DEVICE when
    // FUSE is not available.
    NTSTATUS Start();
    // Stops serving once every request handed to the device is answered, unmounts (lazily: a
    // loop device may still hold the file; its requests then fail) and removes the file.
    void Stop();

    class Session;

private:
    DeviceObject* device_;
    std::filesystem::path path_;
    std::unique_ptr<Session> session_;
};

// True where this process may serve FUSE file systems.
bool FuseAvailable();

// Clears a FUSE mount left by a crashed run (lazy unmount); true when nothing stays mounted there.
bool DetachStaleMount(const std::filesystem::path& mountPoint);

} // namespace Kernel
