/*
 * Turns a termination signal into an ordinary call on the user-interface thread. InstallEndSignals
 * makes a pipe, has the event loop watch its read end and only then installs the handlers. A
 * signal writes one byte, and WakeHandler drains the pipe and passes the request to UiInternal.
 * RemoveEndSignals undoes this in reverse order, so a handler never finds its pipe closed.
 */
#include "platform/ui/EndRequest.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include "platform/ui/FrameworkInternals.h"

namespace {

constexpr int END_SIGNALS[] = {SIGTERM, SIGHUP, SIGINT};

int wakeRead = -1;
int wakeWrite = -1;
wxEventLoopSource* watch = nullptr;
bool installed = false;
// Former action of each signal, under the same index as in END_SIGNALS.
struct sigaction previous[sizeof END_SIGNALS / sizeof END_SIGNALS[0]];

// The only thing done on the signal's own stack: one byte into the pipe (async-signal-safe).
extern "C" void OnEndSignal(int)
{
    // The write may change errno under the code that was interrupted, so it is put back.
    const int saved = errno;
    const char byte = 1;
    // The pipe does not block: when it is full the byte is lost, but the unread ones already wake
    // the loop.
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    errno = saved;
}

class WakeHandler : public wxEventLoopSourceHandler {
public:
    void OnReadWaiting() override
    {
        char bytes[16];
        bool signalled = false;
        // Reads until the empty pipe fails the call, so several signals waiting together make one
        // request.
        while (::read(wakeRead, bytes, sizeof bytes) > 0)
            signalled = true;
        if (signalled)
            AfxRequestEnd();
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}
};

WakeHandler wakeHandler;

void ClosePipe()
{
    if (wakeRead >= 0)
        ::close(wakeRead);
    if (wakeWrite >= 0)
        ::close(wakeWrite);
    // The -1 marks keep a second call from closing descriptors that may since belong to others.
    wakeRead = wakeWrite = -1;
}

} // namespace

void AfxRequestEnd() { UiInternal::RequestEnd(); }

bool AfxEndRequested() { return UiInternal::EndRequested(); }

bool InstallEndSignals()
{
    if (installed)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    wakeRead = fds[0];
    wakeWrite = fds[1];
    watch = wxEventLoopBase::AddSourceForFD(wakeRead, &wakeHandler, wxEVENT_SOURCE_INPUT);
    if (!watch) {
        ClosePipe();
        return false;
    }
    for (std::size_t i = 0; i < std::size(END_SIGNALS); ++i) {
        sigaction(END_SIGNALS[i], nullptr, &previous[i]);
        // A signal the program was started to ignore (nohup) stays ignored.
        if (previous[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnEndSignal;
        sigemptyset(&action.sa_mask);
        // The first signal asks; a second one finds the default action again and ends the process.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        sigaction(END_SIGNALS[i], &action, nullptr);
    }
    installed = true;
    return true;
}

void RemoveEndSignals()
{
    if (!installed)
        return;
    for (std::size_t i = 0; i < std::size(END_SIGNALS); ++i)
        sigaction(END_SIGNALS[i], &previous[i], nullptr);
    delete watch;
    watch = nullptr;
    ClosePipe();
    installed = false;
}
