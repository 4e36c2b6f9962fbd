// What /proc tells the disk benchmark about the processes on an I/O path: CPU time (of the
// machine, of a process, of the kernel's own threads) and resident memory.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <thread>

namespace DiskBench {

// Cumulative CPU seconds at one moment.
struct CpuSnapshot {
    double machine = 0;                    // /proc/stat, all CPUs: user + nice + system + irq + softirq
    double caller = 0;                     // this process with its waited-for children: utime + stime + cutime + cstime
    double daemon = 0;                     // the daemon, all its threads: utime + stime
    std::map<pid_t, double> kernelThreads; // utime + stime of each kernel thread (loop workers, jbd2, ...)
};
CpuSnapshot TakeCpuSnapshot(pid_t daemon);

// CPU seconds spent between two snapshots.
struct CpuUse {
    double machine = 0, caller = 0, daemon = 0, kernel = 0;
    // What the I/O path cost: the caller (its system time holds the file system and the block
    // layer), the daemon and the kernel threads.
    double Path() const { return caller + daemon + kernel; }
    CpuUse& operator+=(const CpuUse& other);
};
// Kernel threads that ended in between are lost; threads started in between count in full.
CpuUse CpuBetween(const CpuSnapshot& before, const CpuSnapshot& after);

// The child process of this one whose command name is comm, or -1.
pid_t ChildNamed(const char* comm);

// VmRSS of a process in KiB, 0 when it cannot be read.
std::uint64_t ResidentKiB(pid_t pid);

// The highest VmRSS of a process, sampled every 100 ms on a thread of its own while it lives.
class ResidentPeak {
public:
    explicit ResidentPeak(pid_t pid);
    ~ResidentPeak();
    ResidentPeak(const ResidentPeak&) = delete;
    ResidentPeak& operator=(const ResidentPeak&) = delete;
    std::uint64_t KiB() const { return peak_.load(); }

private:
    std::atomic<std::uint64_t> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace DiskBench
