// A device reached through a Unix stream socket (mode 0666: anyone may connect and be told
// whether it is served), any number of connections, each its own handle. Opening is connecting;
// the host then sends a 32-bit open status: 0, or STATUS_ACCESS_DENIED when the peer (by its
// SO_PEERCRED identity) is neither root, the host's own uid, nor a member of QX_USER_GROUP as the
// group database says at that moment, after which it closes the connection. A request is code,
// input length, output capacity (u32 each), then the input; the answer is status and byte count
// (u32 each), then byte-count bytes of output when the status is success or a warning. Requests
// are served one at a time, whichever connection they come from. A request may carry one
// descriptor (SCM_RIGHTS) for the device; truncated control data or more than one descriptor is
// answered STATUS_INVALID_PARAMETER and every descriptor received is closed. Closing the
// connection closes the handle. A malformed frame (length beyond CONTROL_FRAME_MAX_LENGTH, a peer
// that leaves or stalls mid-frame) closes that connection only; a frame once begun must go on
// without a pause longer than the frame timeout, which bounds how long one peer can hold up the
// others.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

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
    struct Connection {
        Platform::ScopedFd fd;
        FileObject* file = nullptr;
    };
    void Serve();
    void Accept();
    bool ServeFrame(Connection& connection); // false: close the connection
    void Close(Connection& connection);

    // Threads: the serving thread and its owner (Start, Stop) never touch a field at once: the
    // owner sets them up before the thread starts and takes them down after it has ended.
    DeviceObject* device_;
    std::filesystem::path path_;
    Platform::ScopedFd listen_;                            // set before the thread starts, read-only while it runs
    Platform::ScopedFd wake_;                              // set before the thread starts, written to by Stop
    std::vector<std::unique_ptr<Connection>> connections_; // the serving thread's while it runs
    std::thread thread_;                                   // the owner's
};

} // namespace Kernel
