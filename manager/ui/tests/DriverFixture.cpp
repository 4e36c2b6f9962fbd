/*
 * Registers a driver program as a service, mounts freshly made images on it, and tears both down
 * when the fixture dies. The constructor points the process at a private configuration folder. A
 * test then calls either StartDriver or RegisterBrokenDriver, and mounting follows a successful
 * start. The free functions at the end examine the result from outside: through blkid, from an
 * unprivileged child, and by this process's name.
 */
#include "DriverFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "manager/core/ImageCreation.h"
#include "manager/core/ImageMount.h"
#include "manager/core/QXDriverControl.h"
#include "platform/system/ServiceManager.h"
#include "testing/DriverAvailability.h"
#include "testing/TestRandom.h"

namespace fs = std::filesystem;
using namespace Platform;

namespace WindowTest {

namespace {

const std::uint8_t PASSWORD[] = "window test";
// The literal's terminating NUL is not part of the password: the array holds 12 bytes, the length
// is 11.
constexpr std::uint32_t PASSWORD_LENGTH = sizeof PASSWORD - 1;

std::string DriverProgram()
{
#ifdef QUILLON40_PROGRAM
    return QUILLON40_PROGRAM;
#else
    return {};
#endif
}

// Returns void because ASSERT_TRUE leaves the function with a bare return; callers learn of a
// failure through HasFatalFailure.
void Register(const std::string& program)
{
    ServiceManager manager("", SC_MANAGER_ALL_ACCESS);
    ServiceConfig config;
    config.name = QX_DRIVER_SERVICE_NAME;
    config.imagePath = program;
    ASSERT_TRUE(manager.CreateService(config, SERVICE_ALL_ACCESS)) << std::strerror(errno);
}

} // namespace

DriverFixture::DriverFixture() { ::setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1); }

DriverFixture::~DriverFixture()
{
    // Stays false after RegisterBrokenDriver, so that case skips the teardown.
    if (started_) {
        if (std::shared_ptr<QXDriverControl> control = GetDriverControl()) {
            try {
                // An exception leaving a destructor would end the test process, so it is swallowed
                // here; StopDriver, outside the try, still runs.
                for (const MountedImage& image : ListMountedImages(*control))
                    UnmountImage(*control, image.diskId, true);
            } catch (const std::exception&) {
            }
        }
        StopDriver();
    }
}

std::string DriverFixture::UnavailableReason()
{
    return QuillonTest::DriverUnavailableReason(DriverProgram()).value_or("");
}

bool DriverFixture::StartDriver()
{
    Register(DriverProgram());
    if (::testing::Test::HasFatalFailure())
        return false;
    started_ = StartDriverService();
    EXPECT_TRUE(started_) << "the driver's service did not start";
    return started_;
}

void DriverFixture::RegisterBrokenDriver() { Register((root_ / "no-such-driver").string()); }

void DriverFixture::StopDriver()
{
    ServiceManager manager("", SC_MANAGER_ALL_ACCESS);
    if (Service service = manager.OpenService(QX_DRIVER_SERVICE_NAME, SERVICE_STOP))
        service.Control(SERVICE_CONTROL_STOP);
}

fs::path DriverFixture::Mount(const std::string& name, std::uint64_t fileLength, char letter)
{
    QXDriverControl control;
    return MountWith(control, name, fileLength, letter);
}

fs::path DriverFixture::MountWith(QXDriverControl& control, const std::string& name, std::uint64_t fileLength,
                                  char letter)
{
    ManagerTest::SequenceGenerator generator(static_cast<std::uint8_t>(letter));
    const fs::path path = images_ / name;
    // The size passed is the file length less 1024, so 1048576 gives 1047552. The subtraction is
    // unsigned: a length under 1024 would wrap to a huge size.
    CreateImage(generator, path, fileLength - 1024, 1, PASSWORD, PASSWORD_LENGTH, false, [](double) { return true; });
    MountImage(PASSWORD, PASSWORD_LENGTH, path, control, static_cast<char16_t>(letter), 0);
    return path;
}

int DriverFixture::HoldBusy(char letter) const
{
    const fs::path link = root_ / "run/quillon/DosDevices" / (std::string(1, letter) + ":");
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error || !target.string().starts_with("/dev/loop"))
        return -1;
    // The caller owns the descriptor and must close it to release the disk. O_CLOEXEC keeps
    // programs executed meanwhile from inheriting it.
    return ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
}

// The file system type that blkid finds on the device; empty when it finds none.
std::string BlkidType(const std::filesystem::path& device)
{
    for (const char* blkid : {"/usr/sbin/blkid", "/sbin/blkid", "/usr/bin/blkid"}) {
        if (!std::filesystem::exists(blkid))
            continue;
        std::string type = ServiceTest::RunProcess({blkid, "-p", "-o", "value", "-s", "TYPE", device.string()}).out;
        // blkid ends its value with a newline, so "ext4\n" becomes "ext4" and compares directly.
        while (!type.empty() && type.back() == '\n')
            type.pop_back();
        return type;
    }
    throw std::logic_error("blkid is not installed");
}

// The child cannot draw on the test's display, whose connection it shares.
std::string AsNobody(const std::function<std::string()>& run)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Groups go first and the user last, because without root's user id the process may no
        // longer change its groups. Setting the saved ids too leaves no way back to root.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
            ::setresuid(NOBODY, NOBODY, NOBODY) != 0)
            ::_exit(2);
        const std::string text = run();
        const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    // Reads to end of file before waiting: a child with more text than the pipe holds would block
    // in write while the parent waited. End of file comes only because the parent has closed its
    // own write end.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child as nobody failed";
    return text;
}

std::string ThisProcess()
{
    // The kernel cuts this name to 15 characters, so "window_tests_runner" reads as
    // "window_tests_ru".
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name + " (pid " + std::to_string(::getpid()) + ")";
}

} // namespace WindowTest
