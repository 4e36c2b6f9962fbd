// disk-bench: sequential 1 MiB direct I/O through a mounted disk's FUSE file against a plain file
// of the same size on the same file system. Starts its own quillon40 under a private root (needs
// root and /dev/fuse). Prints MB/s for each and "ratio NAME VALUE" (ours / plain file).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DaemonClient.h"
#include "TestImage.h"

namespace {

using namespace DriverTest;
using Clock = std::chrono::steady_clock;

constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t TOTAL = 256u << 20;

struct Rates {
    double write = 0, read = 0;
};

// Writes then reads TOTAL bytes sequentially in CHUNK requests; false on an I/O error.
bool Measure(const std::string& path, std::uint8_t* buffer, Rates& rates)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path.c_str());
        return false;
    }
    auto start = Clock::now();
    for (std::size_t at = 0; at < TOTAL; at += CHUNK)
        if (::pwrite(fd, buffer, CHUNK, off_t(at)) != ssize_t(CHUNK)) {
            std::perror("pwrite");
            ::close(fd);
            return false;
        }
    ::fdatasync(fd);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rates.write = double(TOTAL) / 1e6 / seconds;
    start = Clock::now();
    for (std::size_t at = 0; at < TOTAL; at += CHUNK)
        if (::pread(fd, buffer, CHUNK, off_t(at)) != ssize_t(CHUNK)) {
            std::perror("pread");
            ::close(fd);
            return false;
        }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rates.read = double(TOTAL) / 1e6 / seconds;
    ::close(fd);
    return true;
}

} // namespace

int main()
{
    if (auto reason = FuseUnavailableReason()) {
        std::fprintf(stderr, "disk-bench: %s\n", reason->c_str());
        return 1;
    }
    TempDir root("quillon-bench");
    const TestImage image = CreateImage(root.Path() / "bench.img", {.volumeBytes = TOTAL, .sparse = true});
    Daemon daemon(root.Path());
    if (!daemon.Start(QUILLON40_PATH)) {
        std::fprintf(stderr, "disk-bench: quillon40 did not start\n");
        return 1;
    }
    std::unique_ptr<ControlClient> client;
    for (int attempt = 0; attempt < 300 && !client; ++attempt) {
        client = std::make_unique<ControlClient>(daemon.ControlPath());
        if (client->OpenStatus() != STATUS_SUCCESS) {
            client.reset();
            ::usleep(10000);
        }
    }
    if (!client || client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'B', 0), 0).status != STATUS_SUCCESS) {
        std::fprintf(stderr, "disk-bench: mount failed\n");
        return 1;
    }

    auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(4096, CHUNK));
    const auto pattern = Pattern(CHUNK, 1);
    std::memcpy(buffer, pattern.data(), CHUNK);

    const std::string plainPath = (root.Path() / "plain.bin").string();
    const int plain = ::open(plainPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (plain < 0 || ::ftruncate(plain, off_t(TOTAL)) != 0)
        return 1;
    ::close(plain);

    Rates disk, file;
    if (!Measure(daemon.DiskFile('B').string(), buffer, disk) || !Measure(plainPath, buffer, file))
        return 1;
    std::free(buffer);
    client->Dismount(0);
    client.reset();
    daemon.Stop();

    std::printf("disk (V4, AES-256, FUSE, 1 MiB direct)  write %8.1f MB/s  read %8.1f MB/s\n", disk.write, disk.read);
    std::printf("plain file (same file system, direct)   write %8.1f MB/s  read %8.1f MB/s\n", file.write, file.read);
    std::printf("ratio write %.3f\n", disk.write / file.write);
    std::printf("ratio read %.3f\n", disk.read / file.read);
    return 0;
}
