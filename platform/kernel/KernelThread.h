// System threads: a routine on a thread of its own (named "qx-system"), its exit status, waiting
// for its end, and the scheduling of threads that serve other threads' I/O.
#pragma once
#include <thread>

#include "platform/kernel/Event.h"
#include "platform/kernel/Object.h"

namespace Kernel {

// The routine's return value is the thread's exit status.
using ThreadRoutine = NTSTATUS (*)(void* context);

class KernelThread : public Object {
public:
    void Wait() { done_.Wait(); }
    bool HasEnded() const { return done_.IsSet(); }
    NTSTATUS ExitStatus() const { return exitStatus_; }

private:
    friend NTSTATUS PsCreateSystemThread(HANDLE*, ThreadRoutine, void*);
    KernelThread();
    ~KernelThread() override;
    static void Run(KernelThread* self, ThreadRoutine routine, void* context);

    std::thread thread_;
    Event done_{EventType::Notification, false};
    NTSTATUS exitStatus_ = STATUS_PENDING; // written by the thread before it sets done_, read after
};

// On success *handle is a thread handle (close it with ZwClose).
NTSTATUS PsCreateSystemThread(HANDLE* handle, ThreadRoutine routine, void* context);
// A counted reference to the thread object behind a handle; STATUS_OBJECT_TYPE_MISMATCH otherwise.
NTSTATUS ObReferenceThreadByHandle(HANDLE handle, KernelThread** thread);
void KeWaitForThread(KernelThread* thread);

// For a thread that serves the I/O of others (a disk's worker): the normal scheduler, so that a
// process flooding a disk with requests cannot take the processors from everyone else through it;
// the highest best-effort I/O priority, ahead of ordinary processes' I/O without starving it as
// the real-time I/O class could; and marked as an I/O flusher (KeMarkIoFlusher). False when a
// part was refused; the thread then serves at whatever the system left it.
bool KeRaiseToIoPriority();

// Marks the calling thread, and the threads it creates from then on, as serving writeback (the
// loop devices over disk files write through them): memory reclaim in these threads does not
// start I/O that would wait for themselves, and they are not throttled for the dirty pages of
// others. Needs CAP_SYS_RESOURCE; false where refused.
bool KeMarkIoFlusher();

} // namespace Kernel
