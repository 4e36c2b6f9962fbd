// The real driver under a private QUILLON_ROOT and a private configuration folder, for the
// window tests: the service registered and started, images created and mounted before the
// manager opens the control device, disks held busy.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sys/types.h>
#include <string>

#include "testing/ServiceTestSupport.h"
#include "testing/TempFolder.h"

class QXDriverControl;

namespace WindowTest {

class DriverFixture {
public:
    // Sets QUILLON_ROOT and XDG_CONFIG_HOME for this process.
    DriverFixture();
    // Dismounts what is still mounted (through the manager's own driver client when it has one)
    // and stops the service.
    ~DriverFixture();
    DriverFixture(const DriverFixture&) = delete;
    DriverFixture& operator=(const DriverFixture&) = delete;

    // Why the driver cannot run here (not root, no FUSE, no driver program); empty when it can.
    static std::string UnavailableReason();

    // Registers the service and starts it; false with a failure already reported.
    bool StartDriver();
    // Registers the service with a program that cannot start: the manager finds no driver.
    void RegisterBrokenDriver();
    // Stops the service: requests on a handle still open then fail.
    void StopDriver();

    // Creates a quick-formatted image whose file is `fileLength` bytes (1024 or more, a multiple
    // of 512) and mounts it on the letter through a driver handle of its own.
    std::filesystem::path Mount(const std::string& name, std::uint64_t fileLength, char letter);
    // The same through a handle the caller holds (the manager's own, while it runs).
    std::filesystem::path MountWith(QXDriverControl& control, const std::string& name, std::uint64_t fileLength,
                                    char letter);
    // Opens the block device behind the letter, so that the disk's volume cannot be locked;
    // -1 when the letter does not lead to a loop device (none on this machine).
    int HoldBusy(char letter) const;

    const std::filesystem::path& Root() const { return root_.Path(); }
    std::filesystem::path ConfigFolder() const { return config_ / "Quillon"; }

private:
    ServiceTest::TempRoot root_;
    ServiceTest::ScopedRoot scopedRoot_{root_.Path()};
    QuillonTest::TempFolder config_;
    QuillonTest::TempFolder images_;
    bool started_ = false;
};

// The file system type that blkid finds on the device; empty when it finds none.
std::string BlkidType(const std::filesystem::path& device);

// The user nobody: not root, not in the group of the driver's users.
inline constexpr uid_t NOBODY = 65534;
// Runs `run` in a forked child that has become nobody; what it returns, or a sentence saying
// that the child failed. It must not draw: the child shares the test's display connection.
std::string AsNobody(const std::function<std::string()>& run);

// How a sentence about a busy disk names this process: "NAME (pid N)".
std::string ThisProcess();

} // namespace WindowTest
