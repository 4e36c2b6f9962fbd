/*
 * Opens the driver's control device, sends requests through it and keeps one shared client for the
 * process. Open failures become exception types by cause. OpenDriverControl turns them into an
 * empty pointer, while OpenDriverControlWaiting retries a device that is held and lets the other
 * causes reach its caller. GetDriverControl runs the first sequence once and hands out shared
 * copies; DropDriverControl empties the slot for good, since the once flag cannot be rearmed.
 */
#include "manager/core/QXDriverControl.h"

#include "manager/core/DiskOwners.h"
#include "platform/system/ServiceManager.h"

#include "ControlProtocol.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <utility>
#include <unistd.h>

namespace {

// Throws on every path, so a constructor that calls it does not complete.
void RaiseOpenFailure(const Platform::DeviceHandle& device)
{
    // Saved first, because a later call may overwrite errno.
    const auto error = static_cast<std::uint32_t>(errno);
    // Must come before the EACCES test: a held device reports the same access-denied code and
    // would be taken for a missing permission.
    if (device.InUse())
        throw DriverInUse("Error opening driver", error);
    if (error == EACCES)
        throw DriverNotAllowed("Error opening driver", error);
    if (error == ETIMEDOUT)
        throw DriverNotAnswering("Error opening driver", error);
    throw winapi_exception("Error opening driver", error);
}

// Only root may start the service; a user's manager reports it stopped instead.
bool MayStartService() { return ::geteuid() == 0; }

} // namespace

std::string NotAllowedMessage()
{
    return std::string("You may not use the Quillon driver: your user is not in the group ") + QX_USER_GROUP +
           ". Add it with: sudo usermod -aG " + QX_USER_GROUP + " " + UserName(::getuid());
}

QXDriverControl::QXDriverControl() : device_(QX_CONTROL_USER_PATH)
{
    if (!device_)
        RaiseOpenFailure(device_);
}

QXDriverControl::QXDriverControl(std::chrono::milliseconds answerWithin) : device_(QX_CONTROL_USER_PATH, answerWithin)
{
    if (!device_)
        RaiseOpenFailure(device_);
}

QXDriverControl::~QXDriverControl() = default;

bool QXDriverControl::DeviceIoControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                                      std::uint32_t outputLength, std::uint32_t& bytesReturned)
{
    return device_.Control(code, input, inputLength, output, outputLength, bytesReturned);
}

bool QXDriverControl::DeviceIoControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                                      std::uint32_t outputLength, std::uint32_t& bytesReturned, int descriptor)
{
    return device_.Control(code, input, inputLength, output, outputLength, bytesReturned, descriptor);
}

namespace {

// A listing of fixed-size records, one a disk: as LIST_DISKS, a reply too small for every record
// says "more data" with the size needed.
template <class Record>
std::vector<Record> ListRecords(QXDriverControl& control, std::uint32_t code, const char* failure)
{
    std::vector<Record> records(8);
    std::uint32_t bytes = 0;
    for (;;) {
        const auto capacity = static_cast<std::uint32_t>(records.size() * sizeof(Record));
        if (control.DeviceIoControl(code, nullptr, 0, records.data(), capacity, bytes))
            break;
        // An overflow that does not ask for more than the buffer holds is raised as an error;
        // retrying with it could loop without progress.
        if (errno != EOVERFLOW || bytes <= capacity)
            throw winapi_exception(failure);
        // The extra record leaves room for a disk mounted between the two calls. With 8 records
        // tried and 10 needed, the next try has 11; if that is still too few, the loop goes round
        // again.
        records.resize(bytes / sizeof(Record) + 1);
    }
    // Cuts the list to the records the driver filled in, so unused slots do not show up as disks.
    records.resize(bytes / sizeof(Record));
    return records;
}

} // namespace

std::vector<DiskOwner> QXDriverControl::ListOwners()
{
    std::vector<DiskOwner> owners;
    for (const DiskOwnerRecord& record : ListRecords<DiskOwnerRecord>(
             *this, IOCTL_QX_LIST_OWNERS, "DeviceIoControl error when querying owners of mounted images"))
        owners.push_back(DiskOwner{record.diskId, record.ownerUid});
    return owners;
}

void QXDriverControl::SetAutoDismount(std::uint32_t diskId, std::uint32_t idleSeconds)
{
    // Filled by position, so the order must match the fields of the request structure.
    const AutoDismountRequest request{diskId, idleSeconds};
    std::uint32_t bytes = 0;
    if (!DeviceIoControl(IOCTL_QX_SET_AUTO_DISMOUNT, &request, sizeof request, nullptr, 0, bytes))
        throw winapi_exception("Error setting the idle dismount");
}

std::vector<DiskAutoDismount> QXDriverControl::ListAutoDismount()
{
    std::vector<DiskAutoDismount> disks;
    for (const AutoDismountRecord& record : ListRecords<AutoDismountRecord>(
             *this, IOCTL_QX_LIST_AUTO_DISMOUNT, "DeviceIoControl error when querying idle dismounts"))
        disks.push_back(DiskAutoDismount{record.diskId, record.idleSeconds, record.secondsLeft,
                                         (record.flags & QX_AUTO_DISMOUNT_IN_USE) != 0});
    return disks;
}

void QXDriverControl::MakeFileSystem(std::uint32_t diskId, std::uint32_t kind)
{
    const MakeFileSystemRequest request{diskId, kind};
    std::uint32_t bytes = 0;
    if (!DeviceIoControl(IOCTL_QX_MAKE_FILESYSTEM, &request, sizeof request, nullptr, 0, bytes))
        throw winapi_exception("Error making the file system");
}

bool StartDriverService()
{
    Platform::ServiceManager manager("", Platform::GENERIC_EXECUTE);
    if (!manager)
        return false;
    Platform::Service service = manager.OpenService(QX_DRIVER_SERVICE_NAME, Platform::GENERIC_EXECUTE);
    // EALREADY counts as success. The result is stored before the Close calls, which could change
    // errno.
    const bool started = service && (service.Start() || errno == EALREADY);
    service.Close();
    manager.Close();
    return started;
}

// The specific exceptions derive from winapi_exception, so held, refused and unanswered opens all
// end as an empty pointer here, and the cause is lost to the caller.
std::shared_ptr<QXDriverControl> OpenDriverControl()
{
    try {
        return std::make_shared<QXDriverControl>();
    } catch (const winapi_exception& error) {
        if (error.code() != ENOENT || !MayStartService())
            return {}; // present but not ours to open, or not ours to start: leave the service alone
    }
    if (!StartDriverService())
        return {};
    try {
        return std::make_shared<QXDriverControl>();
    } catch (const winapi_exception&) {
        return {};
    }
}

std::shared_ptr<QXDriverControl> OpenDriverControlWaiting(std::chrono::milliseconds wait,
                                                          const std::function<bool()>& cancelled)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds retryPeriod(100);
    const Clock::time_point deadline = Clock::now() + wait;
    const auto open = [&] {
        // The minimum can carry the last open past the deadline: with 300 ms left it still gets
        // 1000 ms. Rounding up avoids cutting the remaining time short.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        return std::make_shared<QXDriverControl>(std::max(left, DRIVER_ANSWER_TIME_MIN));
    };
    bool started = false;
    for (;;) {
        try {
            // DriverInUse must be caught ahead of its base class, whose handler would rethrow it
            // instead of waiting.
            return open();
        } catch (const DriverInUse&) {
            const Clock::time_point now = Clock::now();
            // Checked after a failed open, so even a wait of 0 makes one try. An empty `cancelled`
            // is not called.
            if (now >= deadline || (cancelled && cancelled()))
                throw;
            // Sleeps at most to the deadline: with 30 ms left it sleeps 30 ms, and one last open
            // follows.
            std::this_thread::sleep_for(std::min<Clock::duration>(retryPeriod, deadline - now));
        } catch (const winapi_exception& error) {
            // A driver that is not loaded is started once, as the opening sequence does.
            if (error.code() != ENOENT || started || !MayStartService() || !StartDriverService())
                throw;
            // A second "does not exist" after a successful start is thrown, so a service that
            // starts without creating its device cannot keep the loop going.
            started = true;
        }
    }
}

namespace {

// Once used, this flag stays used, so the device is opened through GetDriverControl at most once
// per process.
std::once_flag driverOpened;
std::mutex driverMutex;
std::shared_ptr<QXDriverControl> driverControl; // guarded by driverMutex

} // namespace

std::shared_ptr<QXDriverControl> GetDriverControl()
{
    // Threads arriving during the first call wait here until the opening ends. The slow open runs
    // without driverMutex, which covers just the pointer.
    std::call_once(driverOpened, [] {
        std::shared_ptr<QXDriverControl> opened = OpenDriverControl();
        const std::lock_guard<std::mutex> lock(driverMutex);
        driverControl = std::move(opened);
    });
    const std::lock_guard<std::mutex> lock(driverMutex);
    // The copy is made under the lock and shares ownership, so a caller's handle survives a later
    // DropDriverControl.
    return driverControl;
}

void DropDriverControl()
{
    // Uses up the flag with an empty action, so a drop before the first GetDriverControl prevents
    // a later open. If an open is running in another thread, this waits for it, and the reset
    // below then clears its result.
    std::call_once(driverOpened, [] {});
    const std::lock_guard<std::mutex> lock(driverMutex);
    driverControl.reset();
}
