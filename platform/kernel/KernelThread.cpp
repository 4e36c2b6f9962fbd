#include "platform/kernel/KernelThread.h"

#include <linux/ioprio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <system_error>

namespace Kernel {

KernelThread::KernelThread() = default;

KernelThread::~KernelThread()
{
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach(); // the routine's own reference was the last one
    else
        m_thread.join();
}

void KernelThread::Run(KernelThread* self, ThreadRoutine routine, void* context)
{
    pthread_setname_np(pthread_self(), "qx-system");
    self->m_exitStatus = routine(context);
    self->m_done.Set();
    self->Dereference(); // the running thread's own reference
}

NTSTATUS PsCreateSystemThread(HANDLE* handle, ThreadRoutine routine, void* context)
{
    auto* thread = new (std::nothrow) KernelThread;
    if (!thread)
        return STATUS_INSUFFICIENT_RESOURCES;
    thread->Reference(); // held by the running thread
    try {
        thread->m_thread = std::thread(&KernelThread::Run, thread, routine, context);
    } catch (const std::system_error&) {
        thread->Dereference();
        thread->Dereference();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *handle = MakeHandle(thread);
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceThreadByHandle(HANDLE handle, KernelThread** thread)
{
    auto* object = dynamic_cast<KernelThread*>(handle);
    if (!object)
        return STATUS_OBJECT_TYPE_MISMATCH;
    object->Reference();
    *thread = object;
    return STATUS_SUCCESS;
}

void KeWaitForThread(KernelThread* thread) { thread->Wait(); }

bool KeRaiseToIoPriority()
{
    const sched_param param{};
    bool ok = pthread_setschedparam(pthread_self(), SCHED_OTHER, &param) == 0;
    ok &= ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 0)) == 0;
    ok &= KeMarkIoFlusher();
    return ok;
}

bool KeMarkIoFlusher() { return ::prctl(PR_SET_IO_FLUSHER, 1, 0, 0, 0) == 0; }

} // namespace Kernel
