#include "manager/core/QXDriverControl.h"

#include "platform/system/ServiceManager.h"

#include "ControlProtocol.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

namespace {

void RaiseOpenFailure(const Platform::DeviceHandle& device)
{
    const auto error = static_cast<std::uint32_t>(errno);
    if (device.InUse())
        throw DriverInUse("Error opening driver", error);
    if (error == ETIMEDOUT)
        throw DriverNotAnswering("Error opening driver", error);
    throw winapi_exception("Error opening driver", error);
}

} // namespace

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

bool StartDriverService()
{
    Platform::ServiceManager manager("", Platform::GENERIC_EXECUTE);
    if (!manager)
        return false;
    Platform::Service service = manager.OpenService(QX_DRIVER_SERVICE_NAME, Platform::GENERIC_EXECUTE);
    const bool started = service && (service.Start() || errno == EALREADY);
    service.Close();
    manager.Close();
    return started;
}

std::shared_ptr<QXDriverControl> OpenDriverControl()
{
    try {
        return std::make_shared<QXDriverControl>();
    } catch (const winapi_exception& error) {
        if (error.code() != ENOENT)
            return {}; // present but not ours to open (another manager holds it): leave the service alone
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
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        return std::make_shared<QXDriverControl>(std::max(left, DRIVER_ANSWER_TIME_MIN));
    };
    bool started = false;
    for (;;) {
        try {
            return open();
        } catch (const DriverInUse&) {
            const Clock::time_point now = Clock::now();
            if (now >= deadline || (cancelled && cancelled()))
                throw;
            std::this_thread::sleep_for(std::min<Clock::duration>(retryPeriod, deadline - now));
        } catch (const winapi_exception& error) {
            // A driver that is not loaded is started once, as the opening sequence does.
            if (error.code() != ENOENT || started || !StartDriverService())
                throw;
            started = true;
        }
    }
}

std::shared_ptr<QXDriverControl> GetDriverControl()
{
    static std::once_flag opened;
    static std::shared_ptr<QXDriverControl> control;
    std::call_once(opened, [] { control = OpenDriverControl(); });
    return control;
}
