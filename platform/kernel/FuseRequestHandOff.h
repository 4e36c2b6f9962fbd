// The hand-off of one FUSE request from the thread that received it to the handler it reached.
// The handler does exactly one of three things: answers at once; takes the buffer the request was
// received into and answers later, from the completion of the device request it became (on
// whatever thread completes it); or, needing no buffer, leaves the answer to such a completion
// (deferred). A request none of these happened to would never be answered and its caller would
// hang; one that got two would be answered twice, or answered while a transfer still uses its
// buffer. The receiving thread begins a hand-off before it processes a request and ends it after;
// the first broken rule aborts with what went wrong.
#pragma once
#include <cstdlib>

#include "platform/kernel/ServiceLog.h"

namespace Kernel {

class FuseRequestHandOff {
public:
    enum class Outcome { Answered, Taken, Deferred };

    // Before the request is processed: libfuse answers some requests itself, without a handler.
    void Begin()
    {
        entered_ = false;
        outcome_ = nullptr;
    }
    // A handler of the table has the request.
    void Enter() { entered_ = true; }
    void Note(Outcome outcome)
    {
        const char* name = outcome == Outcome::Answered ? "answered" : outcome == Outcome::Taken ? "taken" : "deferred";
        if (outcome_)
            Fail(outcome_, name);
        outcome_ = name;
    }
    // After the request was processed.
    void End()
    {
        if (entered_ && !outcome_)
            Fail("neither answered, taken nor deferred", "");
    }

private:
    [[noreturn]] static void Fail(const char* first, const char* second)
    {
        LogMessage(LogLevel::Error, "kernel: FUSE request hand-off broken: %s%s%s", first, *second ? ", then " : "",
                   second);
        std::abort();
    }

    bool entered_ = false;
    const char* outcome_ = nullptr; // what happened to the request so far, or null
};

} // namespace Kernel
