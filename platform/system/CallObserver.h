// A hook through which tests watch the platform calls a program makes: which devices it opens and
// when it reaches the service control manager. Nothing is watched unless a test sets an observer.
#pragma once
#include <functional>
#include <string_view>

namespace Platform {

enum class ObservedCall {
    OpenDevice,         // a device handle is being opened; the detail is the name asked for
    OpenServiceManager, // the service control manager is being opened; the detail is the database
    StartService,       // a service is being started; the detail is its name
};

using CallObserver = std::function<void(ObservedCall call, std::string_view detail)>;

// Sets the observer (an empty one removes it). Calls from any thread reach it one at a time.
void SetCallObserver(CallObserver observer);

// Tells the observer, if there is one, about a call.
void NotifyCall(ObservedCall call, std::string_view detail);

} // namespace Platform
