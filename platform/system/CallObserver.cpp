/*
 * Keeps one observer for the whole process behind a mutex. The observer runs while that mutex is
 * held, so it must not call either public function here itself.
 */
#include "platform/system/CallObserver.h"

#include <cerrno>
#include <mutex>

namespace Platform {

namespace {

std::mutex& ObserverMutex()
{
    static std::mutex mutex;
    return mutex;
}

CallObserver& Observer()
{
    static CallObserver observer;
    return observer;
}

} // namespace

void SetCallObserver(CallObserver observer)
{
    const std::lock_guard lock(ObserverMutex());
    Observer() = std::move(observer);
}

void NotifyCall(ObservedCall call, std::string_view detail)
{
    // An observer may change errno, which the caller may still need.
    const int savedErrno = errno;
    {
        const std::lock_guard lock(ObserverMutex());
        if (Observer())
            Observer()(call, detail);
    }
    errno = savedErrno;
}

} // namespace Platform
