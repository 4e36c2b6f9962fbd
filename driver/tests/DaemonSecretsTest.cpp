// The real quillon40 keeps the volume keys of its disks only in pages that are locked in memory
// (never written to swap) and left out of core dumps, and it writes no core file at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "testing/DaemonFixture.h"
#include "testing/TestImage.h"

#include "testing/LockingIsReal.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

// The process serving a Unix socket, from the credentials the connection carries.
pid_t ServerPid(const fs::path& socket)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ucred peer{};
    socklen_t length = sizeof peer;
    const bool known = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    ::close(fd);
    return known ? peer.pid : -1;
}

struct Mapping {
    std::uintptr_t start = 0, end = 0;
    bool writable = false;
    std::string flags; // VmFlags, each two letters with a space in front
};

std::vector<Mapping> Mappings(pid_t pid)
{
    std::vector<Mapping> mappings;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    for (std::string line; std::getline(smaps, line);) {
        if (line.starts_with("VmFlags:")) {
            if (!mappings.empty())
                mappings.back().flags = line.substr(8) + " ";
            continue;
        }
        std::istringstream fields(line);
        std::string range, permissions;
        const std::size_t dash = line.find('-');
        if (dash == std::string::npos || dash == 0 || !std::isxdigit(static_cast<unsigned char>(line[0])) ||
            !(fields >> range >> permissions) || line.find(':') < range.size())
            continue;
        Mapping mapping;
        mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
        mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        mapping.writable = permissions.size() > 1 && permissions[1] == 'w';
        mappings.push_back(mapping);
    }
    return mappings;
}

// Where the bytes occur in the process's writable memory: for each place, its mapping's flags.
std::vector<std::string> FlagsWhereFound(pid_t pid, const std::uint8_t* bytes, std::size_t length)
{
    std::vector<std::string> found;
    const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0)
        return found;
    std::vector<std::uint8_t> buffer;
    for (const Mapping& mapping : Mappings(pid)) {
        // Reservations of terabytes (a sanitizer's shadow and allocator space) are left out.
        if (!mapping.writable || mapping.end - mapping.start > (std::uintptr_t{1} << 30))
            continue;
        buffer.resize(mapping.end - mapping.start);
        const ssize_t got = ::pread(memory, buffer.data(), buffer.size(), off_t(mapping.start));
        if (got <= 0)
            continue;
        const std::uint8_t* end = buffer.data() + got;
        for (const void* at = buffer.data();
             (at = ::memmem(at, std::size_t(end - static_cast<const std::uint8_t*>(at)), bytes, length)) != nullptr;
             at = static_cast<const std::uint8_t*>(at) + 1)
            found.push_back(mapping.flags);
    }
    ::close(memory);
    return found;
}

std::string CoreLimit(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);)
        if (line.starts_with("Max core file size"))
            return line;
    return {};
}

class DaemonSecrets : public DaemonFixture {
protected:
    DaemonSecrets() : DaemonFixture("quillon-secrets") {}
};

TEST_F(DaemonSecrets, VolumeKeysLiveOnlyInLockedPagesLeftOutOfCoreDumps)
{
    ASSERT_NO_FATAL_FAILURE(StartDaemon());
    const pid_t pid = ServerPid(daemon.ControlPath()); // refused as a second handle, but it tells
    ASSERT_GT(pid, 0);
    EXPECT_EQ(CoreLimit(pid), "Max core file size        0                    0                    bytes     ");

    // Both sector modes; the engines keep the AES schedules, which begin with the keys.
    struct Key {
        const char* name;
        std::uint32_t format;
        std::size_t offset, length;
    };
    const Key keys[] = {
        {"V4 data key", QX_HEADER_FORMAT_V4, 32, 32},
        {"V4 tweak key", QX_HEADER_FORMAT_V4, 81, 32},
        {"V3 data key", QX_HEADER_FORMAT_V3, 32, 32},
        {"V3 tweak key", QX_HEADER_FORMAT_V3, 64, 16},
    };
    const TestImage v4 = CreateImage(root.Path() / "v4.img", {.format = QX_HEADER_FORMAT_V4, .seed = 4});
    const TestImage v3 = CreateImage(root.Path() / "v3.img", {.format = QX_HEADER_FORMAT_V3, .seed = 3});
    ASSERT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(v4, u'S', 0), 0).status, STATUS_SUCCESS);
    ASSERT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(v3, u'T', 0), 0).status, STATUS_SUCCESS);
    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        const TestImage& image = key.format == QX_HEADER_FORMAT_V4 ? v4 : v3;
        const std::vector<std::string> places = FlagsWhereFound(pid, image.decrypted.data() + key.offset, key.length);
        EXPECT_FALSE(places.empty()); // the engine's schedule
        for (const std::string& flags : places) {
            EXPECT_TRUE(!LOCKING_IS_REAL || flags.find(" lo ") != std::string::npos) << flags;
            EXPECT_NE(flags.find(" dd "), std::string::npos) << flags;
        }
    }
    EXPECT_EQ(client->Dismount(0), STATUS_SUCCESS);
    EXPECT_EQ(client->Dismount(1), STATUS_SUCCESS);
}

} // namespace
