// The system's performance objects as Linux shows them in /proc and /sys: for each object, the
// current figures of each instance. Objects keep the names of the collectors' counter paths
// ("Memory", "Network Interface", ...); their counters are named after the Linux figures.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// Instance name -> counter name -> raw value. Objects without instances have the one instance "".
using PerformanceSnapshot = std::map<std::string, std::map<std::string, std::int64_t>>;

// The current figures of the object with that name (compared without case); nothing for an
// object this system does not have (such as "ReadyBoost Cache").
std::optional<PerformanceSnapshot> ReadPerformanceObject(std::string_view object);

// The canonical name of a known object, for counter paths; empty when unknown.
std::string CanonicalObjectName(std::string_view object);
