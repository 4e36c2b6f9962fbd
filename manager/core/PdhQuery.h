// A real-time performance-data query over the system's performance objects (PerformanceObjects):
// counter paths "\Object(Instance)\Counter" or "\Object\Counter", whose instance or counter may be
// the wildcard "*"; samples are read as raw counter records. Each collector of the random
// generator owns one query for its whole life.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "manager/core/PerformanceObjects.h"

// The raw counter record: status, time stamp (file time: 100 ns since 1601), two values and a
// multi-count, laid out as the performance-data interface defines it.
struct PdhRawCounter {
    std::uint32_t status; // 0: valid data
    std::uint32_t timeStampLow;
    std::uint32_t timeStampHigh;
    std::uint32_t reserved1;  // alignment of the first value
    std::int64_t firstValue;  // the counter's figure
    std::int64_t secondValue; // the time base of the sample (100 ns ticks of a monotonic clock)
    std::uint32_t multiCount;
    std::uint32_t reserved2;
};
static_assert(sizeof(PdhRawCounter) == 40);
static_assert(offsetof(PdhRawCounter, firstValue) == 16);
static_assert(offsetof(PdhRawCounter, secondValue) == 24);
static_assert(offsetof(PdhRawCounter, multiCount) == 32);

class PdhQuery {
public:
    // Raises winapi_exception "Unable to create PDH query" when the performance objects cannot be read.
    PdhQuery();

    // Adds the path when it names one existing counter; otherwise expands its wildcards and adds
    // every resulting path in list order. A path already present is not added again. Raises
    // winapi_exception "Unable to add counter: " + path when nothing matches.
    void AddCounter(const std::string& path);

    // Takes one sample of every object the counters use.
    void Collect();

    // The raw record of every counter, in ascending order of path, then of instance name.
    // Counters whose instance has gone since they were added give nothing.
    void ForEachRecord(const std::function<void(const PdhRawCounter&)>& visit) const;

    std::vector<std::string> Paths() const;

private:
    struct PdhCounter {
        std::string object;
        std::string instance;
        std::string counter;
    };

    std::map<std::string, PdhCounter> counters_;
    std::map<std::string, PerformanceSnapshot> samples_;
    std::uint64_t sampleTime_ = 0; // file time of the last sample
    std::int64_t sampleTicks_ = 0;
};
