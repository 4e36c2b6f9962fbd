// A device reached through a Unix stream socket (mode 0600), one connection at a time.
// Opening is connecting; the host then sends a 32-bit open status: 0, or STATUS_ACCESS_DENIED
// when another handle is open or the peer's uid is neither 0 nor the host's, after which it
// closes the connection. A request is code, input length, output capacity (u32 each), then the
// input; the answer is status and byte count (u32 each), then byte-count bytes of output when the
// status is success or a warning. Closing the connection closes the handle; a connection that was
// closed is always closed here before a new one is judged, so a client may reconnect at once. A
// malformed frame
// (length beyond CONTROL_FRAME_MAX_LENGTH, a peer that leaves or stalls mid-frame) closes that
// connection only.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

#include "platform/kernel/Status.h"
#include "platform/system/ScopedFd.h"

namespace Kernel {

class DeviceObject;
class FileObject;

class ControlSocket {
public:
    ControlSocket(DeviceObject* device, std::filesystem::path path);
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    NTSTATUS Start();
    void Stop();

    // How long a peer may pause inside a frame before the connection is closed.
    static void SetFrameTimeout(int milliseconds);

private:
    void Serve();
    void Accept();
    bool ServeFrame(); // false: close the connection
    // The peer of the open connection has closed it (or shut down its sending side).
    bool PeerHasClosed() const;
    void CloseConnection();

    // Threads: the serving thread and its owner (Start, Stop) never touch a field at once: the
    // owner sets them up before the thread starts and takes them down after it has ended.
    DeviceObject* device_;
    std::filesystem::path path_;
    Platform::ScopedFd listen_;     // set before the thread starts, read-only while it runs
    Platform::ScopedFd wake_;       // set before the thread starts, written to by Stop
    Platform::ScopedFd connection_; // the serving thread's while it runs
    FileObject* file_ = nullptr;    // the serving thread's while it runs
    std::thread thread_;            // the owner's
};

} // namespace Kernel
