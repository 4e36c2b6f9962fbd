// Files as the manager and the service tool use them: opened with an access, a sharing and a
// disposition, read and written at offsets, with their time stamps. Sharing is enforced among
// this system's programs with flock: no sharing takes an exclusive lock, any sharing a shared
// lock, never waiting; a conflict fails with EBUSY, the sharing violation.
//
// Failures are reported as the system does: false (or an object holding no file) with the
// reason in errno, so that callers throw winapi_exception with their own message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>

#include "platform/system/ScopedFd.h"

namespace Platform {

enum class FileAccess : std::uint32_t {
    Read = 1,
    Write = 2,
    ReadWrite = 3,
};

// Who else may use the file while it is open; anything but None admits other sharers.
enum FileShare : std::uint32_t {
    FileShareNone = 0,
    FileShareRead = 1,
    FileShareWrite = 2,
    FileShareDelete = 4,
};

enum class FileDisposition {
    CreateNew,        // create; fail with EEXIST when the file exists
    CreateAlways,     // create, or truncate an existing file
    OpenExisting,     // open; fail with ENOENT when the file does not exist
    OpenAlways,       // open, creating the file when it does not exist
    TruncateExisting, // open an existing file and truncate it
};

enum FileFlags : std::uint32_t {
    FileFlagNone = 0,
    FileFlagNoBuffering = 1,  // O_DIRECT where the file system accepts it
    FileFlagWriteThrough = 2, // O_DSYNC
};

struct FileTimes {
    timespec creation{}; // birth time; zero when the file system does not keep it
    timespec lastAccess{};
    timespec lastWrite{};
    bool hasCreation = false;
};

class SystemFile {
public:
    SystemFile() noexcept = default;
    // Opens or creates the file; on failure the object holds no file and errno tells why.
    // Files are created with mode 0600.
    SystemFile(const std::filesystem::path& path, FileAccess access, std::uint32_t share, FileDisposition disposition,
               std::uint32_t flags = FileFlagNone) noexcept;
    ~SystemFile();

    SystemFile(SystemFile&& other) noexcept;
    SystemFile& operator=(SystemFile&& other) noexcept;
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;

    bool IsOpen() const noexcept { return fd_.Get() >= 0; }
    explicit operator bool() const noexcept { return IsOpen(); }
    int Descriptor() const noexcept { return fd_.Get(); }
    FileAccess Access() const noexcept { return access_; }

    // Closes the file (and so drops its lock); errno is left as it was.
    void Close() noexcept;

    // Reads up to length bytes at offset; done receives the count, less than length only at the
    // end of the file.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length, std::size_t& done) noexcept;
    // Writes all length bytes at offset.
    bool WriteAt(std::uint64_t offset, const void* buffer, std::size_t length) noexcept;

    // The length of a regular file, or of a block device.
    bool GetSize(std::uint64_t& size) const noexcept;
    // Sets the end of the file: truncates or extends with zeros.
    bool SetSize(std::uint64_t size) noexcept;
    bool Flush() noexcept;

    bool GetTimes(FileTimes& times) const noexcept;
    // Sets the last-access and last-write times; Linux does not let a program set the birth time.
    bool SetTimes(const FileTimes& times) noexcept;

private:
    ScopedFd fd_;
    FileAccess access_ = FileAccess::Read;
};

} // namespace Platform
