// The real daemon under a private root: start, stop, kill, and a client of its control socket.
#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ControlProtocol.h"
#include "NtStatus.h"
#include "testing/DriverAvailability.h"

namespace DriverTest {

using QuillonTest::FuseUnavailableReason;

class Daemon {
public:
    explicit Daemon(std::filesystem::path root) : root_(std::move(root)) {}
    ~Daemon(); // stops (or kills) the daemon and clears a mount it may have left
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Starts quillon40 and waits until its control socket answers; false on failure.
    bool Start(const std::string& program);
    // SIGTERM and wait: the exit status (-1 when it had to be killed).
    int Stop();
    void Kill();
    bool Running() const { return pid_ > 0; }
    int Pid() const { return pid_; }
    // Leave what a crash left (the next start has to clear it).
    void KeepLeftovers() { keepLeftovers_ = true; }

    std::filesystem::path Namespace() const { return root_ / "run/quillon"; }
    std::filesystem::path DiskFile(char letter) const
    {
        return Namespace() / "Device/QXVirtualDisks" / (std::string("Disk") + letter);
    }
    std::filesystem::path Link(char letter) const
    {
        return Namespace() / "DosDevices" / (std::string(1, letter) + ":");
    }
    std::filesystem::path ControlPath() const { return Namespace() / "DosDevices/QXDiskControl40"; }

private:
    std::filesystem::path root_;
    int pid_ = -1;
    bool keepLeftovers_ = false;
};

bool IsMountPoint(const std::filesystem::path& path);
bool IsBlockDevice(const std::filesystem::path& path);
// The file behind a drive letter's link: the loop device's file when the link points at one,
// else the link's target.
std::filesystem::path FileBehindLink(const std::filesystem::path& link);

class ControlClient {
public:
    // Connects and reads the open status.
    explicit ControlClient(const std::filesystem::path& socket);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    std::uint32_t OpenStatus() const { return openStatus_; }
    struct Answer {
        std::uint32_t status = 0xFFFFFFFF;
        std::uint32_t count = 0;
        std::vector<std::uint8_t> output;
    };
    Answer Request(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t capacity);
    std::uint32_t Dismount(std::uint32_t id, bool force = false);
    std::vector<std::uint8_t> List();
    // True when the host closed the connection.
    bool Closed();
    // The disk id of the letter from a fresh listing, or 0xFFFFFFFF.
    std::uint32_t IdOf(char letter);

private:
    int fd_ = -1;
    std::uint32_t openStatus_ = 0xFFFFFFFF;
};

// The disk id of the letter in a listing (DiskRecords one after another), or 0xFFFFFFFF; its
// open count through openCount.
std::uint32_t IdOf(const std::vector<std::uint8_t>& listing, char16_t letter, std::uint32_t* openCount = nullptr);

// A client admitted by the daemon at path (3 s of retries while another handle is closing), or
// null.
std::unique_ptr<ControlClient> ConnectWhenAdmitted(const std::filesystem::path& socket);

} // namespace DriverTest
