/*
 * Runs fio as a separate program and takes two numbers out of its JSON report by text search,
 * without a JSON parser. RunFio hands the target to the job file through the environment, lets fio
 * write the report, then passes its whole text to ParseFioReport. A failed run or a missing figure
 * gives an empty result, not zeros.
 */
#include "FioProfile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/VolumeTools.h"

namespace DiskBench {

namespace {

// The number after the first `"key" :` at or after from.
std::optional<double> NumberAfter(const std::string& json, const std::string& key, std::size_t from)
{
    // The quotes are part of the search, so that "iops" does not stop at a longer key such as
    // "iops_min".
    const std::size_t at = json.find("\"" + key + "\"", from);
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t colon = json.find(':', at);
    if (colon == std::string::npos)
        return std::nullopt;
    const char* start = json.c_str() + colon + 1;
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end == start)
        return std::nullopt;
    return value;
}

} // namespace

bool FioInstalled() { return !DriverTest::FindProgram("fio").empty(); }

std::optional<FioFigures> ParseFioReport(const std::string& json, const std::string& direction)
{
    // fio's report: {"jobs" : [{"jobname" : ..., "read" : {"io_bytes" : N, ..., "iops" : X, ...},
    // "write" : {...}, ...}]}; the keys of one direction come before the next direction's.
    const std::size_t jobs = json.find("\"jobs\"");
    // The brace in the pattern passes over a job named "read", where the word is a value and no
    // object follows. The spacing must match fio's own: "read":{ would not be found.
    const std::size_t section = jobs == std::string::npos ? jobs : json.find("\"" + direction + "\" : {", jobs);
    if (section == std::string::npos)
        return std::nullopt;
    const auto bytes = NumberAfter(json, "io_bytes", section);
    const auto iops = NumberAfter(json, "iops", section);
    if (!bytes || !iops)
        return std::nullopt;
    return FioFigures{.iops = *iops, .bytes = std::uint64_t(*bytes)};
}

std::optional<FioFigures> RunFio(const std::filesystem::path& profile, const std::string& section,
                                 const std::string& direction, const std::filesystem::path& file, std::uint64_t size,
                                 unsigned runtime, const std::filesystem::path& report)
{
    // The job file takes the file, its size and the run time from the environment.
    ::setenv("FIO_FILE", file.c_str(), 1);
    ::setenv("FIO_SIZE", std::to_string(size).c_str(), 1);
    ::setenv("FIO_RUNTIME", std::to_string(runtime).c_str(), 1);
    const DriverTest::ProgramResult ran = DriverTest::RunProgram(
        {"fio", "--section=" + section, "--output-format=json", "--output=" + report.string(), profile.string()});
    if (ran.exitCode != 0) {
        std::fprintf(stderr, "disk-bench: fio %s failed: %s\n", section.c_str(), ran.output.c_str());
        return std::nullopt;
    }
    // A report that cannot be opened leaves the text empty, so the parse below finds nothing and
    // the message is printed.
    std::ifstream in(report);
    std::stringstream json;
    json << in.rdbuf();
    auto figures = ParseFioReport(json.str(), direction);
    if (!figures)
        std::fprintf(stderr, "disk-bench: no %s figures in fio's report %s\n", direction.c_str(), report.c_str());
    return figures;
}

} // namespace DiskBench
