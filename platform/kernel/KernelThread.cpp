#include "platform/kernel/KernelThread.h"

#include <pthread.h>
#include <sched.h>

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

bool KeRaiseToRealtimePriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    return pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
}

} // namespace Kernel
