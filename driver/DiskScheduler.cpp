/*
 * Requests enter through Submit, which records each in arrival order in m_pending and copies it to
 * m_startable once nothing before it conflicts. The worker threads take from m_startable, serve
 * and complete the request, then erase it from m_pending and release those it held back. Both
 * queues, the arrival counter and the ending flag are shared under m_lock, while serving and
 * completing run outside it. Stop first lets m_pending drain and then ends the threads.
 */
#include "driver/DiskScheduler.h"

#include <linux/ioprio.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <limits>

#include "driver/Driver.h"
#include "platform/kernel/Pool.h"

namespace Quillon {

namespace {

constexpr std::uint64_t SECTOR = 512;

// The threads do the image I/O of others: ahead of ordinary processes' I/O, and I/O flushers
// (loop devices over disk files write back through them). Refusals are not errors.
void ServeOthersIo()
{
    ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 0));
    ::prctl(PR_SET_IO_FLUSHER, 1, 0, 0, 0);
}

} // namespace

DiskScheduler::DiskScheduler(DiskExtension* extension, ServeRoutine serve) : m_extension(extension), m_serve(serve) {}

DiskScheduler::~DiskScheduler() { Stop(); }

// Stop leaves m_ending set, so a scheduler that was stopped, or whose start failed, cannot be
// started again.
bool DiskScheduler::Start(unsigned threads, std::uint32_t bounceSize)
{
    for (unsigned i = 0; i < threads; ++i) {
        auto* bounce = static_cast<std::uint8_t*>(Kernel::ExAllocatePoolWithTag(Kernel::PoolType::Paged, bounceSize, QUIL_TAG));
        if (!bounce) {
            Stop();
            return false;
        }
        // Recorded before its thread exists, so that Stop frees the buffer in every case, but only
        // after joining the thread that uses it.
        m_bounces.push_back(bounce);
        m_threads.emplace_back([this, bounce] {
            pthread_setname_np(pthread_self(), "qx-disk-io");
            ServeOthersIo();
            Run(bounce);
        });
    }
    return true;
}

// The flush cases come first because a flush has no meaningful byte range. Reads never conflict
// with a flush, nor do two flushes with each other.
bool DiskScheduler::Conflict(const Pending& earlier, const Pending& later)
{
    if (later.flush)
        return earlier.write; // durable only once every earlier write is in the image
    if (earlier.flush)
        return later.write; // a flush is a barrier to the writes after it
    if (!earlier.write && !later.write)
        return false;
    // Half-open ranges: [0, 512) and [512, 1024) only touch and may run side by side.
    return earlier.begin < later.end && later.begin < earlier.end;
}

// Looks at everything before index, waiting or started, so a request cannot overtake a waiting one
// it conflicts with. The caller holds m_lock.
bool DiskScheduler::MayStart(std::size_t index) const
{
    for (std::size_t i = 0; i < index; ++i)
        if (Conflict(m_pending[i], m_pending[index]))
            return false;
    return true;
}

void DiskScheduler::Submit(Kernel::Irp* irp)
{
    Pending pending{0, irp, 0, 0, irp->MajorFunction == Kernel::IRP_MJ_WRITE,
                    irp->MajorFunction == Kernel::IRP_MJ_FLUSH_BUFFERS, false};
    // Whole sectors: a partial-sector write rewrites the sectors it touches.
    const std::uint64_t offset = irp->ByteOffset;
    // Rounds the end up to a sector, or to the largest value where the sum would overflow. Offset
    // 700 with length 100 gives begin 512 and end 1311 / 512 * 512 = 1024.
    const std::uint64_t last = offset > std::numeric_limits<std::uint64_t>::max() - irp->Length - SECTOR
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : (offset + irp->Length + SECTOR - 1) / SECTOR * SECTOR;
    pending.begin = offset / SECTOR * SECTOR;
    pending.end = last;
    {
        std::lock_guard guard(m_lock);
        // Number and queue position are given under one lock, so both follow the same arrival
        // order.
        pending.number = ++m_arrivals;
        m_pending.push_back(pending);
        // No wake-up is needed for a request that must wait: the worker that finishes its last
        // obstacle will queue it.
        if (!MayStart(m_pending.size() - 1))
            return;
        m_pending.back().started = true;
        m_startable.push_back(m_pending.back());
    }
    m_ready.notify_one();
}

void DiskScheduler::Run(std::uint8_t* bounce)
{
    for (;;) {
        Pending taken;
        {
            std::unique_lock guard(m_lock);
            m_ready.wait(guard, [this] { return m_ending || !m_startable.empty(); });
            // Ending alone does not stop a worker; it leaves only when nothing startable remains.
            if (m_startable.empty())
                return;
            taken = m_startable.front();
            m_startable.pop_front();
        }
        Kernel::Irp* irp = taken.irp;
        irp->IoStatus.Information = 0;
        const NTSTATUS status = m_serve(m_extension, irp, bounce);
        irp->IoStatus.Status = status;
        // Answered first (the request may be gone after this), then what waited for it starts.
        Kernel::IoCompleteRequest(irp, NT_SUCCESS(status) ? Kernel::IO_DISK_INCREMENT : Kernel::IO_NO_INCREMENT);

        bool more = false;
        {
            std::lock_guard guard(m_lock);
            // Found by number, since positions shift as others finish and the request pointer may
            // already be stale.
            for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
                if (it->number == taken.number) {
                    m_pending.erase(it);
                    break;
                }
            // Started requests still block later ones here until they are erased, so a single
            // completion may release several requests or none.
            for (std::size_t i = 0; i < m_pending.size(); ++i)
                if (!m_pending[i].started && MayStart(i)) {
                    m_pending[i].started = true;
                    m_startable.push_back(m_pending[i]);
                    more = true;
                }
            if (m_pending.empty())
                m_drained.notify_all();
        }
        if (more)
            m_ready.notify_all();
    }
}

// No request may be submitted once this is called, and it must not run on a worker, which would
// wait for itself. A second call finds nothing left to do, so the destructor may follow an
// explicit Stop.
void DiskScheduler::Stop()
{
    {
        std::unique_lock guard(m_lock);
        m_drained.wait(guard, [this] { return m_pending.empty(); });
        m_ending = true;
    }
    m_ready.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    for (std::uint8_t* bounce : m_bounces)
        Kernel::ExFreePoolWithTag(bounce, QUIL_TAG);
    m_bounces.clear();
}

} // namespace Quillon
