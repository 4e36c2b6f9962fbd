#include "platform/kernel/KernelThread.h"

#include <linux/ioprio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

namespace Kernel {

KernelThread::KernelThread() = default;

KernelThread::~KernelThread()
{
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach(); // the routine's own reference was the last one
    else
        thread_.join();
}

namespace {

// How much of a system thread's stack, from its top, is locked and left out of core dumps.
constexpr std::size_t RESIDENT_STACK = 128 * 1024;

// System threads handle keys (a disk's worker runs its sector engine), and what the compiler
// spills of them lands on the stack: like a kernel stack, its used part never goes to swap.
void KeepStackResident()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void* base = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &base, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (!known)
        return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t top = (reinterpret_cast<std::uintptr_t>(base) + size) / page * page;
    const std::uintptr_t bottom = std::max(reinterpret_cast<std::uintptr_t>(base), top - RESIDENT_STACK);
    void* start = reinterpret_cast<void*>((bottom + page - 1) / page * page);
    const std::size_t length = top - reinterpret_cast<std::uintptr_t>(start);
    if (::mlock(start, length) == 0)
        ::madvise(start, length, MADV_DONTDUMP);
}

} // namespace

void KernelThread::Run(KernelThread* self, ThreadRoutine routine, void* context)
{
    pthread_setname_np(pthread_self(), "qx-system");
    KeepStackResident();
    self->exitStatus_ = routine(context);
    self->done_.Set();
    self->Dereference(); // the running thread's own reference
}

NTSTATUS PsCreateSystemThread(HANDLE* handle, ThreadRoutine routine, void* context)
{
    auto* thread = new (std::nothrow) KernelThread;
    if (!thread)
        return STATUS_INSUFFICIENT_RESOURCES;
    thread->Reference(); // held by the running thread
    try {
        thread->thread_ = std::thread(&KernelThread::Run, thread, routine, context);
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
