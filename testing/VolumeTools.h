// What the drive-letter tests use around the daemon: running the file-system tools, looking at
// mounts and loop devices, and clearing what a failed test left under its root.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace DriverTest {

struct ProgramResult {
    int exitCode = -1;  // -1 when it could not run or did not exit normally
    std::string output; // standard output and error together
};

// Runs a program of the system's directories with the arguments, waits for it.
ProgramResult RunProgram(const std::vector<std::string>& arguments);
// The full path of a program in the system's directories, empty when it is not installed.
std::string FindProgram(const std::string& name);

// Why loop devices cannot be attached here, or nothing.
std::optional<std::string> LoopUnavailableReason();

// The type of the file system mounted at the folder ("ext4", "fuse.fusefat"), empty when none.
std::string MountedType(const std::filesystem::path& folder);
// True when the file system mounted at the folder is read-only.
bool MountedReadOnly(const std::filesystem::path& folder);
// Writes back the file system mounted at the folder (syncfs); false on failure.
bool SyncFolder(const std::filesystem::path& folder);
// Loop devices whose file lies under the directory.
std::vector<std::filesystem::path> LoopDevicesUnder(const std::filesystem::path& directory);

// Detaches the file systems in root/media/quillon and the loop devices over files under root.
void ClearVolumesUnder(const std::filesystem::path& root);

} // namespace DriverTest
