// System threads: a routine on a thread of its own, its exit status, waiting for its end, and the
// raise to a real-time scheduling class where the system allows it.
#pragma once
#include <thread>

#include "platform/kernel/Event.h"
#include "platform/kernel/Object.h"

namespace Kernel {

// The routine's return value is the thread's exit status.
using ThreadRoutine = NTSTATUS (*)(void* context);

class KernelThread : public Object {
public:
    void Wait() { m_done.Wait(); }
    bool HasEnded() const { return m_done.IsSet(); }
    NTSTATUS ExitStatus() const { return m_exitStatus; }

private:
    friend NTSTATUS PsCreateSystemThread(HANDLE*, ThreadRoutine, void*);
    KernelThread();
    ~KernelThread() override;
    static void Run(KernelThread* self, ThreadRoutine routine, void* context);

    std::thread m_thread;
    Event m_done{EventType::Notification, false};
    NTSTATUS m_exitStatus = STATUS_PENDING;
};

// On success *handle is a thread handle (close it with ZwClose).
NTSTATUS PsCreateSystemThread(HANDLE* handle, ThreadRoutine routine, void* context);
// A counted reference to the thread object behind a handle; STATUS_OBJECT_TYPE_MISMATCH otherwise.
NTSTATUS ObReferenceThreadByHandle(HANDLE handle, KernelThread** thread);
void KeWaitForThread(KernelThread* thread);

// Lowest real-time class for the calling thread (round-robin, priority 1); false when refused.
bool KeRaiseToRealtimePriority();

} // namespace Kernel
