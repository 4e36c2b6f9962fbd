// The hand-off of one FUSE request from the thread that received it to the handler it reached.
// The handler does exactly one of three things: answers at once; takes the buffer the request was
// received into and answers later, from the completion of the device request it became (on
// whatever thread completes it); or, needing no buffer, leaves the answer to such a completion
// (deferred). A request none of these happened to would never be answered and its caller would
// hang; one that got two would be answered twice, or answered while a transfer still uses its
// buffer. The receiving thread begins a hand-off before it processes a request and ends it after;
// the first broken rule aborts with what went wrong.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace Kernel {

class FuseRequestHandOff {
public:
    enum class Outcome { Answered, Taken, Deferred };

    // Before the request is processed: libfuse answers some requests itself, without a handler.
    void Begin()
    {
        m_entered = false;
        m_outcome = nullptr;
    }
    // A handler of the table has the request.
    void Enter() { m_entered = true; }
    void Note(Outcome outcome)
    {
        const char* name = outcome == Outcome::Answered ? "answered" : outcome == Outcome::Taken ? "taken" : "deferred";
        if (m_outcome)
            Fail(m_outcome, name);
        m_outcome = name;
    }
    // After the request was processed.
    void End()
    {
        if (m_entered && !m_outcome)
            Fail("neither answered, taken nor deferred", "");
    }

private:
    [[noreturn]] static void Fail(const char* first, const char* second)
    {
        std::fprintf(stderr, "kernel: FUSE request hand-off broken: %s%s%s\n", first, *second ? ", then " : "", second);
        std::abort();
    }

    bool m_entered = false;
    const char* m_outcome = nullptr; // what happened to the request so far, or null
};

} // namespace Kernel
