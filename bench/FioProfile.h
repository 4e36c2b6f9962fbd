// Runs one section of a fio job file on a file and reads what it moved from fio's JSON report.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace DiskBench {

struct FioFigures {
    double iops = 0;
    std::uint64_t bytes = 0; // moved in the direction of the section (read or write)
};

// True when fio is installed in the system's directories.
bool FioInstalled();

// Runs `section` of the job file `profile` on `file` (size bytes, for runtime seconds) and returns
// the IOPS and bytes of the direction ("read" or "write"); nothing on a failure, told on stderr.
// The JSON report goes to `report`.
std::optional<FioFigures> RunFio(const std::filesystem::path& profile, const std::string& section,
                                 const std::string& direction, const std::filesystem::path& file, std::uint64_t size,
                                 unsigned runtime, const std::filesystem::path& report);

// The figures of direction of the first job in a fio JSON report.
std::optional<FioFigures> ParseFioReport(const std::string& json, const std::string& direction);

} // namespace DiskBench
