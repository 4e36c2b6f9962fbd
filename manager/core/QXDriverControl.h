// The driver client: the manager's handle on the driver's control device "\\.\QXDiskControl40".
// One instance serves the whole process; GetDriverControl() makes it on first use, starting the
// driver's service "Quillon40" when the device does not exist, and otherwise lets the manager
// run without a driver.
#pragma once
#include "platform/system/DeviceHandle.h"
#include "platform/system/WinApiException.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr char QX_DRIVER_SERVICE_NAME[] = "Quillon40";

// Raised when a driver that admits one handle at a time is held by another manager (the Linux
// daemon admits any number, so it does not happen there). The text and the code are those of any
// refused open ("Error opening driver", access denied).
class DriverInUse : public winapi_exception {
public:
    using winapi_exception::winapi_exception;
};

// The control device refused this user: on Linux only root and members of the group
// QX_USER_GROUP may use it. The code is EACCES; NotAllowedMessage() says it to the user.
class DriverNotAllowed : public winapi_exception {
public:
    using winapi_exception::winapi_exception;
};

// The one sentence for DriverNotAllowed, naming the group and the command that adds this
// process's real user to it.
std::string NotAllowedMessage();

// The control device took no connection or gave no answer to the open in the time it was given:
// its daemon is stopped or hangs. The text is that of any failed open; the code is ETIMEDOUT.
class DriverNotAnswering : public winapi_exception {
public:
    using winapi_exception::winapi_exception;
};

struct DiskOwner {
    std::uint32_t diskId = 0;
    std::uint32_t uid = 0;
};

// A disk's idle dismount as the driver reports it.
struct DiskAutoDismount {
    std::uint32_t diskId = 0;
    std::uint32_t idleSeconds = 0; // 0: none
    std::uint32_t secondsLeft = 0; // until the driver tries; 0 when none or due
    bool inUse = false;            // the last try found the disk in use; it is tried again
};

class QXDriverControl {
public:
    // Opens the control device for reading and writing. Raises winapi_exception "Error opening
    // driver" with the system error (2 when the device does not exist) when it cannot be opened,
    // DriverInUse when another handle holds it.
    QXDriverControl();
    // The same, giving the device `answerWithin` to answer the open; DriverNotAnswering when it
    // does not.
    explicit QXDriverControl(std::chrono::milliseconds answerWithin);
    // Closes the handle.
    virtual ~QXDriverControl();

    QXDriverControl(const QXDriverControl&) = delete;
    QXDriverControl& operator=(const QXDriverControl&) = delete;

    // Sends one control request and waits for its answer. True on success, with the byte count
    // of the output in bytesReturned. False on failure with the system error left in errno for
    // the caller's winapi_exception; EOVERFLOW is the "more data" error, after which the output
    // holds bytesReturned bytes.
    bool DeviceIoControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                         std::uint32_t outputLength, std::uint32_t& bytesReturned);
    // The same, passing the descriptor (an open image) with the request.
    bool DeviceIoControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                         std::uint32_t outputLength, std::uint32_t& bytesReturned, int descriptor);

    // The uid that mounted each disk (IOCTL_QX_LIST_OWNERS). Raises winapi_exception
    // "DeviceIoControl error when querying owners of mounted images".
    std::vector<DiskOwner> ListOwners();
    // Makes a file system of the kind (QX_FILESYSTEM_EXT4 or QX_FILESYSTEM_FAT) on the mounted
    // disk, which must have none (IOCTL_QX_MAKE_FILESYSTEM). Raises winapi_exception "Error making
    // the file system" with the driver's refusal (EEXIST: the disk holds data already; EACCES:
    // not this user's disk; EROFS or EACCES for a read-only disk).
    void MakeFileSystem(std::uint32_t diskId, std::uint32_t kind);
    // Has the driver dismount the disk after idleSeconds without a read or write (0: never)
    // (IOCTL_QX_SET_AUTO_DISMOUNT). Raises winapi_exception "Error setting the idle dismount" with
    // the driver's refusal (EACCES: not this user's disk; EINVAL: a driver without idle dismounts).
    void SetAutoDismount(std::uint32_t diskId, std::uint32_t idleSeconds);
    // Each disk's idle time and time left (IOCTL_QX_LIST_AUTO_DISMOUNT). Raises winapi_exception
    // "DeviceIoControl error when querying idle dismounts".
    std::vector<DiskAutoDismount> ListAutoDismount();

private:
    Platform::DeviceHandle device_;
};

// The process's driver client; empty when there is no driver. The first call runs the opening
// sequence once (from any thread); later calls return the same pointer.
std::shared_ptr<QXDriverControl> GetDriverControl();
// The driver went away under the process (its daemon stopped): from now on GetDriverControl()
// returns empty, as when there was none. The handle closes once its last user lets it go.
void DropDriverControl();

// The opening sequence itself: open the device; when it does not exist (code 2) and this process
// is root, start the service and try once more; on any other failure, or a second failure, no driver.
std::shared_ptr<QXDriverControl> OpenDriverControl();

// Opens the control device as the opening sequence does (when the device does not exist, the
// service is started and the open tried once more), trying again while another manager holds it
// until `wait` has passed or `cancelled` answers true (asked between tries). Each open is given
// what is left of the wait, at least DRIVER_ANSWER_TIME_MIN, to be answered in. Raises what the
// constructor raises: DriverInUse when the device was still held at the end, DriverNotAnswering
// when an open was not answered in time. For a front end whose handle lives only as long as one
// command.
inline constexpr std::chrono::milliseconds DRIVER_ANSWER_TIME_MIN{1000};
std::shared_ptr<QXDriverControl> OpenDriverControlWaiting(std::chrono::milliseconds wait,
                                                          const std::function<bool()>& cancelled);

// Starts the service "Quillon40" without waiting for anything else: true when it was started or
// was already running. Only root starts it: the opening sequences do not try otherwise.
bool StartDriverService();
