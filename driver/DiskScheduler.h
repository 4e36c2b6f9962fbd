// The transfers of one disk served by a few threads at once, in an order that keeps what the disk
// promises its callers, as one request after another in arrival order would:
//  - a read that arrives after a write overlapping it returns the written bytes;
//  - a write that arrives after a read overlapping it does not change what the read returns;
//  - overlapping writes land in arrival order (a partial-sector write counts as a write of every
//    sector it touches: it reads, patches and writes them back);
//  - a flush answers only after every write that arrived before it is served and the image's
//    storage has it (its own fdatasync comes after them), and the writes that arrive after it
//    wait for it, as they would behind a loop device over a plain file.
// A request starts as soon as no request that arrived before it and is still pending conflicts
// with it in one of these ways, and is answered before what waited for it starts; requests that
// do not conflict run side by side.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/Irp.h"
#include "platform/kernel/Status.h"

namespace Quillon {

struct DiskExtension;

class DiskScheduler {
public:
    // Serves one read, write or flush with the thread's own write bounce buffer; the request's
    // status is what it answers (the byte count is set by the routine).
    using ServeRoutine = NTSTATUS (*)(DiskExtension* extension, Kernel::Irp* irp, std::uint8_t* bounce);

    DiskScheduler(DiskExtension* extension, ServeRoutine serve);
    ~DiskScheduler(); // Stop
    DiskScheduler(const DiskScheduler&) = delete;
    DiskScheduler& operator=(const DiskScheduler&) = delete;

    // Starts the threads, each with a bounce buffer from the pool; false when that fails.
    bool Start(unsigned threads, std::uint32_t bounceSize);
    // Queues a read, write or flush; it is completed from one of the threads.
    void Submit(Kernel::Irp* irp);
    // Waits until every submitted request is completed, then ends the threads.
    void Stop();

private:
    struct Pending {
        std::uint64_t number; // arrival
        Kernel::Irp* irp;
        std::uint64_t begin, end; // bytes of the disk the request touches (whole sectors)
        bool write, flush;
        bool started;
    };

    static bool Conflict(const Pending& earlier, const Pending& later);
    bool MayStart(std::size_t index) const;
    void Run(std::uint8_t* bounce);

    DiskExtension* m_extension;
    ServeRoutine m_serve;
    std::mutex m_lock;
    std::condition_variable m_ready;   // a request may start, or the threads should end
    std::condition_variable m_drained; // nothing is pending any more
    std::deque<Pending> m_pending;     // arrival order, started or waiting, until completed
    std::deque<Pending> m_startable;
    std::uint64_t m_arrivals = 0;
    bool m_ending = false;
    std::vector<std::thread> m_threads;
    std::vector<std::uint8_t*> m_bounces;
};

} // namespace Quillon
