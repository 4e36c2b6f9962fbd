// An object directory served through FUSE (low-level API, several threads): each named device in
// the directory is a regular file whose size is the disk's length, mode 0600 (0400 read-only).
// Opening, closing, reading and writing the file become create, close, read and write requests
// on the device, and fsync a flush; the reply is sent once the request completes. The files use
// direct I/O, so every read and write reaches the device.
#pragma once
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/kernel/Status.h"

struct fuse_session;

namespace Kernel {

class FuseDirectory {
public:
    FuseDirectory(std::u16string directoryKey, std::filesystem::path mountPoint);
    ~FuseDirectory();
    FuseDirectory(const FuseDirectory&) = delete;
    FuseDirectory& operator=(const FuseDirectory&) = delete;

    // Mounts and starts serving; STATUS_NO_SUCH_DEVICE when FUSE is not available.
    NTSTATUS Start();
    // Unmounts and stops serving.
    void Stop();

    const std::u16string& DirectoryKey() const { return m_key; }

private:
    std::u16string m_key;
    std::filesystem::path m_mountPoint;
    fuse_session* m_session = nullptr;
    std::thread m_loop;
    std::atomic<bool> m_loopEnded{false};
    bool m_mounted = false;
};

// Clears a FUSE mount left by a crashed run (lazy unmount); true when nothing stays mounted there.
bool DetachStaleMount(const std::filesystem::path& mountPoint);

} // namespace Kernel
