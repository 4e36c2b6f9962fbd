/*
 * Turns the text of /proc into CPU seconds and resident sizes. StatFields splits a process's stat
 * line, Field picks a number by the kernel's field numbering, and Ticks makes seconds of it.
 * Snapshots hold running totals, so a cost needs two of them, taken before and after the work with
 * the same daemon pid, and CpuBetween subtracts them. ResidentPeak instead polls on its own thread
 * and shares two atomics with its owner.
 */
#include "ProcFigures.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace DiskBench {

namespace {

constexpr unsigned long PF_KTHREAD = 0x00200000; // the kernel's flag of its own threads

double Ticks(unsigned long long ticks)
{
    static const double perSecond = double(::sysconf(_SC_CLK_TCK));
    return double(ticks) / perSecond;
}

// The fields of /proc/<pid>/stat after the command name; index 0 is field 3 (the state). The
// name is skipped up to its last ')', since it may hold spaces and parentheses itself.
std::vector<std::string> StatFields(const std::string& pid, std::string* comm = nullptr)
{
    std::ifstream file("/proc/" + pid + "/stat");
    std::string line;
    std::getline(file, line);
    const auto open = line.find('(');
    // For "12 (a) b) S 1" the name is "a) b" and the first field "S".
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return {};
    if (comm)
        *comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

unsigned long long Field(const std::vector<std::string>& fields, std::size_t number)
{
    // Field 14 is index 11. A number past the end, or the empty list of a process that has gone,
    // gives 0.
    return number - 3 < fields.size() ? std::strtoull(fields[number - 3].c_str(), nullptr, 10) : 0;
}

// The numeric entries of /proc.
std::vector<std::string> Processes()
{
    std::vector<std::string> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc))
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9')
            pids.emplace_back(entry->d_name);
    ::closedir(proc);
    return pids;
}

} // namespace

CpuSnapshot TakeCpuSnapshot(pid_t daemon)
{
    CpuSnapshot snapshot;
    std::ifstream stat("/proc/stat");
    std::string cpu;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
    snapshot.machine = Ticks(user + nice + system + irq + softirq);

    const auto self = StatFields("self");
    // A daemon that is a child still running is not yet in fields 16 and 17, so Path() does not
    // count it twice.
    snapshot.caller = Ticks(Field(self, 14) + Field(self, 15) + Field(self, 16) + Field(self, 17));
    if (daemon > 0) {
        const auto fields = StatFields(std::to_string(daemon));
        snapshot.daemon = Ticks(Field(fields, 14) + Field(fields, 15));
    }
    for (const std::string& pid : Processes()) {
        const auto fields = StatFields(pid);
        if (Field(fields, 9) & PF_KTHREAD)
            snapshot.kernelThreads[pid_t(std::stol(pid))] = Ticks(Field(fields, 14) + Field(fields, 15));
    }
    return snapshot;
}

CpuUse& CpuUse::operator+=(const CpuUse& other)
{
    machine += other.machine;
    caller += other.caller;
    daemon += other.daemon;
    kernel += other.kernel;
    return *this;
}

CpuUse CpuBetween(const CpuSnapshot& before, const CpuSnapshot& after)
{
    CpuUse use{.machine = after.machine - before.machine,
               .caller = after.caller - before.caller,
               .daemon = after.daemon - before.daemon};
    for (const auto& [pid, seconds] : after.kernelThreads) {
        const auto earlier = before.kernelThreads.find(pid);
        // A thread at 3.0 s before and 3.5 s after adds 0.5; one not in before adds its full 3.5.
        use.kernel += seconds - (earlier == before.kernelThreads.end() ? 0 : earlier->second);
    }
    return use;
}

pid_t ChildNamed(const char* comm)
{
    const unsigned long long self = static_cast<unsigned long long>(::getpid());
    for (const std::string& pid : Processes()) {
        std::string name;
        const auto fields = StatFields(pid, &name);
        // The kernel cuts a process's command name to 15 characters, so a longer comm finds
        // nothing.
        if (Field(fields, 4) == self && name == comm)
            return pid_t(std::stol(pid));
    }
    return -1;
}

std::uint64_t ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// thread_ is the last member, so both atomics exist before the sampler starts. Only the sampler
// writes peak_, so its load followed by a store loses no update.
ResidentPeak::ResidentPeak(pid_t pid)
    : thread_([this, pid] {
          while (!stop_.load()) {
              const std::uint64_t now = ResidentKiB(pid);
              if (now > peak_.load())
                  peak_.store(now);
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
      })
{
}

ResidentPeak::~ResidentPeak()
{
    // The flag must be set before the join, or the loop would not end. The sampler sees it after
    // its current sleep, so destruction can take about 100 ms.
    stop_.store(true);
    thread_.join();
}

} // namespace DiskBench
