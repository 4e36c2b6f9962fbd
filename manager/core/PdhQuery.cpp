/*
 * Resolves counter paths against live figures once, then samples those figures on request.
 * AddCounter expands a pattern into concrete paths and keeps them in a map; Collect replaces the
 * stored snapshots and both clock readings; ForEachRecord joins the two and builds the records. An
 * object first used after the last Collect has no sample yet, so its counters are skipped until
 * the next one. The maps have no lock, so a caller sharing a query between threads must serialise
 * the calls.
 */
#include "manager/core/PdhQuery.h"

#include <cerrno>
#include <ctime>
#include <optional>
#include <unistd.h>

#include "platform/system/WinApiException.h"

namespace {

struct ParsedPath {
    std::string object;
    std::string instance; // "" for objects without instances, "*" for all
    std::string counter;  // "*" for all
    bool hasInstance = false;
};

std::optional<ParsedPath> Parse(const std::string& path)
{
    // The shortest path that can pass has four characters, as in "\O\C".
    if (path.size() < 4 || path[0] != '\\')
        return std::nullopt;
    // Splitting at the last backslash means a counter name cannot hold one, while an instance may.
    // A path with just the leading backslash, or with nothing after the last one, is refused.
    const auto last = path.rfind('\\');
    if (last == 0 || last + 1 == path.size())
        return std::nullopt;
    ParsedPath parsed;
    parsed.counter = path.substr(last + 1);
    std::string objectPart = path.substr(1, last - 1);
    if (!objectPart.empty() && objectPart.back() == ')') {
        const auto open = objectPart.find('(');
        if (open == std::string::npos)
            return std::nullopt;
        // In "Network Interface(eth0)" the bracket stands at 17 of 23 characters, so 23 - 17 - 2 =
        // 4 characters remain, "eth0". Taking the first "(" lets an instance contain brackets
        // itself.
        parsed.instance = objectPart.substr(open + 1, objectPart.size() - open - 2);
        parsed.hasInstance = true;
        objectPart.resize(open);
    }
    parsed.object = objectPart;
    return parsed;
}

std::string MakePath(const std::string& object, const std::string& instance, const std::string& counter)
{
    return "\\" + object + (instance.empty() ? "" : "(" + instance + ")") + "\\" + counter;
}

std::uint64_t FileTimeNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr std::uint64_t EPOCH_DIFFERENCE = 116444736000000000ull; // 1601 to 1970 in 100 ns
    // One second after the start of 1970 gives 116444736010000000.
    return EPOCH_DIFFERENCE + static_cast<std::uint64_t>(now.tv_sec) * 10000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 100u;
}

std::int64_t MonotonicTicks()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

} // namespace

PdhQuery::PdhQuery()
{
    if (::access("/proc/self/stat", R_OK) != 0)
        throw winapi_exception("Unable to create PDH query");
}

void PdhQuery::AddCounter(const std::string& path)
{
    const auto parsed = Parse(path);
    // The canonical spelling becomes part of the map keys, so "\memory\Dirty" and "\Memory\Dirty"
    // are one counter. Instance and counter names are compared with case.
    const std::string object = parsed ? CanonicalObjectName(parsed->object) : "";
    const auto snapshot = object.empty() ? std::nullopt : ReadPerformanceObject(object);
    if (!snapshot)
        throw winapi_exception("Unable to add counter: " + path, ENOENT);

    // The paths the pattern names, in the object's order (instances, then counters).
    std::vector<std::pair<std::string, PdhCounter>> found;
    for (const auto& [instance, counters] : *snapshot) {
        // A path without brackets matches just the unnamed instance, so "\PhysicalDisk\Reads"
        // finds nothing; it needs "(_Total)", a disk name or "(*)".
        const bool instanceMatches =
            parsed->hasInstance ? (parsed->instance == "*" || parsed->instance == instance) : instance.empty();
        if (!instanceMatches)
            continue;
        for (const auto& entry : counters) {
            if (parsed->counter != "*" && parsed->counter != entry.first)
                continue;
            found.push_back({MakePath(object, instance, entry.first), PdhCounter{object, instance, entry.first}});
        }
    }
    // Raised before counters_ is touched, so a failed call leaves the query as it was.
    if (found.empty())
        throw winapi_exception("Unable to add counter: " + path, ENOENT);
    for (auto& [name, counter] : found)
        counters_.try_emplace(name, std::move(counter));
}

void PdhQuery::Collect()
{
    samples_.clear();
    sampleTime_ = FileTimeNow();
    sampleTicks_ = MonotonicTicks();
    for (const auto& entry : counters_) {
        const std::string& object = entry.second.object;
        // Several counters of one object share a single reading, which keeps their figures
        // consistent with each other.
        if (samples_.count(object) == 0)
            if (auto snapshot = ReadPerformanceObject(object))
                samples_.emplace(object, std::move(*snapshot));
    }
}

void PdhQuery::ForEachRecord(const std::function<void(const PdhRawCounter&)>& visit) const
{
    for (const auto& [path, counter] : counters_) {
        const auto sample = samples_.find(counter.object);
        if (sample == samples_.end())
            continue;
        const auto instance = sample->second.find(counter.instance);
        if (instance == sample->second.end())
            continue;
        const auto value = instance->second.find(counter.counter);
        if (value == instance->second.end())
            continue;
        // Zeroing sets status to 0 and gives the reserved fields a defined value. The record is
        // local to this pass, so the visitor must copy what it wants to keep.
        PdhRawCounter record{};
        record.timeStampLow = static_cast<std::uint32_t>(sampleTime_);
        record.timeStampHigh = static_cast<std::uint32_t>(sampleTime_ >> 32);
        record.firstValue = value->second;
        record.secondValue = sampleTicks_;
        record.multiCount = 1;
        visit(record);
    }
}

std::vector<std::string> PdhQuery::Paths() const
{
    std::vector<std::string> paths;
    for (const auto& entry : counters_)
        paths.push_back(entry.first);
    return paths;
}
