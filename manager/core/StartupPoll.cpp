#include "manager/core/StartupPoll.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "base/SecureZero.h"

namespace {

void Add32(Tessel::RandomGeneratorBase& generator, std::uint64_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    generator.AddEntropy(&v, sizeof v, 4);
}

std::uint32_t Low32(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

std::uint64_t Milliseconds(clockid_t clock)
{
    timespec t{};
    ::clock_gettime(clock, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
}

std::uint64_t FileTime(const timeval& t) // durations in 100 ns units
{
    return static_cast<std::uint64_t>(t.tv_sec) * 10000000u + static_cast<std::uint64_t>(t.tv_usec) * 10u;
}

// Start time of a process or thread (field 22 of its stat file), in clock ticks since boot.
std::uint64_t StartTicks(const char* statPath)
{
    std::ifstream in(statPath);
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    unsigned long long value = 0;
    const char* p = stat.c_str() + close + 1;
    for (int field = 3; field <= 22 && *p; ++field) {
        while (*p == ' ')
            ++p;
        if (field == 22)
            value = std::strtoull(p, nullptr, 10);
        while (*p && *p != ' ')
            ++p;
    }
    return value;
}

// Creation, exit, kernel and user time as four 64-bit values.
void AddTimes(Tessel::RandomGeneratorBase& generator, int who, const char* statPath)
{
    rusage usage{};
    ::getrusage(who, &usage);
    const std::uint64_t times[4] = {StartTicks(statPath), 0, FileTime(usage.ru_stime), FileTime(usage.ru_utime)};
    generator.AddEntropy(times, sizeof times, 12);
}

// Resident pages and total pages of the process (/proc/self/statm).
void Statm(std::uint64_t& size, std::uint64_t& resident)
{
    size = resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        unsigned long long s = 0, r = 0;
        if (std::fscanf(f, "%llu %llu", &s, &r) == 2)
            size = s, resident = r;
        std::fclose(f);
    }
}

} // namespace

bool ReadProvider(void* buffer, std::size_t length)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::getrandom(out + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t PerformanceCounter()
{
    timespec t{};
    if (::clock_gettime(CLOCK_MONOTONIC_RAW, &t) != 0)
        return Milliseconds(CLOCK_MONOTONIC) & 0xFFFFFFFFu; // the tick count as the low 32 bits
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

std::uint32_t TimeStampCounterLow()
{
#if defined(__x86_64__) || defined(__i386__)
    return static_cast<std::uint32_t>(__rdtsc());
#else
    return static_cast<std::uint32_t>(PerformanceCounter());
#endif
}

// The rows stand in for the original window-system and process figures, in the same order
// and with the same sizes and credits.
void PollStartupState(Tessel::RandomGeneratorBase& generator, bool withProvider)
{
    int stackMarker = 0;
    void* heapMarker = std::malloc(64);
    Add32(generator, static_cast<std::uint64_t>(::getppid()));                // 1 active window: parent process
    Add32(generator, static_cast<std::uint64_t>(::getpgrp()));                // 2 mouse capture: process group
    Add32(generator, static_cast<std::uint64_t>(::getsid(0)));                // 3 clipboard owner: session
    Add32(generator, Low32(reinterpret_cast<void*>(::getauxval(AT_RANDOM)))); // 4 clipboard viewer: auxiliary vector
    Add32(generator, static_cast<std::uint64_t>(::getpid()));                 // 5 process id
    Add32(generator, static_cast<std::uint64_t>(::gettid()));                 // 6 thread id
    Add32(generator, Low32(&stackMarker));                                    // 7 desktop window: stack address
    Add32(generator, Low32(heapMarker));                                      // 8 focus window: heap address
    std::free(heapMarker);
    struct sysinfo info {};
    ::sysinfo(&info);
    Add32(generator, info.procs);                                // 9 input state: processes
    Add32(generator, Low32(reinterpret_cast<void*>(&::getpid))); // 10 last message position: library address
    Add32(generator, Milliseconds(CLOCK_BOOTTIME));              // 11 last message time: boot clock
    Add32(generator, Milliseconds(CLOCK_PROCESS_CPUTIME_ID));    // 12 clipboard window: process CPU clock
    Add32(generator, Low32(::sbrk(0)));                          // 13 process heap: program break
    Add32(generator, Low32(&info));                              // 14 window station: frame address
    Add32(generator, Milliseconds(CLOCK_MONOTONIC));             // 15 tick count

    winsize terminal{}; // 16 caret: terminal size
    ::ioctl(STDIN_FILENO, TIOCGWINSZ, &terminal);
    const std::int32_t caret[2] = {terminal.ws_col, terminal.ws_row};
    generator.AddEntropy(caret, sizeof caret, 4);
    timespec now{}; // 17 cursor: wall clock
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int32_t cursor[2] = {static_cast<std::int32_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec)};
    generator.AddEntropy(cursor, sizeof cursor, 4);

    std::uint64_t size = 0, resident = 0; // 18 memory status, 32 bytes
    Statm(size, resident);
    const std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    const std::uint32_t memory[8] = {
        32,
        static_cast<std::uint32_t>(info.totalram ? 100 - info.freeram * 100 / info.totalram : 0),
        static_cast<std::uint32_t>(info.totalram * unit),
        static_cast<std::uint32_t>(info.freeram * unit),
        static_cast<std::uint32_t>(info.totalswap * unit),
        static_cast<std::uint32_t>(info.freeswap * unit),
        static_cast<std::uint32_t>(size * static_cast<std::uint64_t>(::getpagesize())),
        static_cast<std::uint32_t>(info.bufferram * unit),
    };
    generator.AddEntropy(memory, sizeof memory, 6);

    AddTimes(generator, RUSAGE_THREAD, "/proc/thread-self/stat"); // 19 thread times
    AddTimes(generator, RUSAGE_SELF, "/proc/self/stat");          // 20 process times
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    Add32(generator, resident);                                    // 21 minimum working set: resident pages
    Add32(generator, static_cast<std::uint64_t>(usage.ru_maxrss)); // 22 maximum working set: peak resident

    if (withProvider) { // 23 the provider
        std::uint8_t bytes[256];
        if (ReadProvider(bytes, sizeof bytes))
            generator.AddEntropy(bytes, sizeof bytes, 2048);
        Base::SecureZero(bytes, sizeof bytes);
    }
}
