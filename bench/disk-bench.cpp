// disk-bench: sequential 1 MiB direct I/O on two paths, each against a plain counterpart on the
// same file system, all images and files written out beforehand (as a fully formatted image is):
//  - the disk's FUSE file of a mounted image against a plain file of the same size (256 MiB);
//  - a file inside the ext4 that the driver mounted for the image's drive letter against a file
//    inside ext4 on a plain loop device over an unencrypted image file of the same size (512 MiB):
//    the whole path a user sees. The plain loop device is measured as losetup makes it (the
//    reference of the ratios fs-write and fs-read, its reads helped by read-ahead on its file) and
//    with direct I/O like the driver's (fs-write-direct, fs-read-direct).
// Starts its own quillon40 under a private root (needs root, /dev/fuse, loop devices and
// mkfs.ext4). Prints MB/s for each and "ratio NAME VALUE" (ours / plain).
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DaemonClient.h"
#include "TestImage.h"
#include "VolumeTools.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t FILE_TOTAL = 256u << 20;
constexpr std::size_t FS_TOTAL = 512u << 20;
constexpr std::uint64_t FS_VOLUME = 640ull << 20; // room for the file and the file system's own

struct Rates {
    double write = 0, read = 0;
};

// Writes then reads total bytes sequentially in CHUNK requests; false on an I/O error. Before the
// reads the cache of backing (a plain loop device's file) is dropped, so that both sides read
// from the disk.
bool Measure(const fs::path& path, std::size_t total, std::uint8_t* buffer, Rates& rates,
             const fs::path& backing = {})
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_DIRECT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        return false;
    }
    auto start = Clock::now();
    for (std::size_t at = 0; at < total; at += CHUNK)
        if (::pwrite(fd, buffer, CHUNK, off_t(at)) != ssize_t(CHUNK)) {
            std::perror("pwrite");
            ::close(fd);
            return false;
        }
    ::fdatasync(fd);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rates.write = double(total) / 1e6 / seconds;
    if (!backing.empty()) {
        const int file = ::open(backing.c_str(), O_RDONLY | O_CLOEXEC);
        if (file >= 0) {
            ::fdatasync(file);
            ::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
            ::close(file);
        }
    }
    start = Clock::now();
    for (std::size_t at = 0; at < total; at += CHUNK)
        if (::pread(fd, buffer, CHUNK, off_t(at)) != ssize_t(CHUNK)) {
            std::perror("pread");
            ::close(fd);
            return false;
        }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rates.read = double(total) / 1e6 / seconds;
    ::close(fd);
    return true;
}

// A file of size bytes of zeros, written out (allocated, as a fully formatted image is).
bool WriteZeros(const fs::path& path, std::uint64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<std::uint8_t> zeros(CHUNK);
    bool ok = true;
    for (std::uint64_t at = 0; ok && at < size; at += CHUNK)
        ok = ::pwrite(fd, zeros.data(), std::size_t(std::min<std::uint64_t>(CHUNK, size - at)), off_t(at)) > 0;
    ok = ok && ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

// ext4 without lazy initialisation, so that no background writes run during a measurement.
bool MakeExt4(const fs::path& device)
{
    const ProgramResult made =
        RunProgram({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", device.string()});
    if (made.exitCode != 0)
        std::fprintf(stderr, "disk-bench: mkfs.ext4 failed: %s\n", made.output.c_str());
    return made.exitCode == 0;
}

class Bench {
public:
    Bench() : m_daemon(m_root.Path()) {}

    bool Start()
    {
        if (!m_daemon.Start(QUILLON40_PATH)) {
            std::fprintf(stderr, "disk-bench: quillon40 did not start\n");
            return false;
        }
        for (int attempt = 0; attempt < 300 && !m_client; ++attempt) {
            m_client = std::make_unique<ControlClient>(m_daemon.ControlPath());
            if (m_client->OpenStatus() != STATUS_SUCCESS) {
                m_client.reset();
                ::usleep(10000);
            }
        }
        return m_client != nullptr;
    }

    bool Mount(const TestImage& image, char letter)
    {
        if (m_client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, char16_t(letter), 0), 0).status == STATUS_SUCCESS)
            return true;
        std::fprintf(stderr, "disk-bench: mount failed\n");
        return false;
    }
    void Dismount() { m_client->Dismount(0); }

    // The FUSE file of a disk against a plain file.
    bool DiskFile(std::uint8_t* buffer, Rates& disk, Rates& file)
    {
        const TestImage image = CreateImage(m_root.Path() / "bench.img", {.volumeBytes = FILE_TOTAL});
        const fs::path plain = m_root.Path() / "plain.bin";
        if (!WriteZeros(plain, FILE_TOTAL) || !Mount(image, 'B'))
            return false;
        const bool measured = Measure(m_daemon.DiskFile('B'), FILE_TOTAL, buffer, disk) &&
                              Measure(plain, FILE_TOTAL, buffer, file);
        Dismount();
        fs::remove(plain);
        fs::remove(image.path);
        return measured;
    }

    // ext4 on the drive letter against ext4 on a plain loop device.
    bool FileSystem(std::uint8_t* buffer, Rates& ours, Rates& plain, Rates& plainDirect)
    {
        const TestImage image = CreateImage(m_root.Path() / "fs.img", {.volumeBytes = FS_VOLUME});
        const fs::path link = m_daemon.Link('F');
        if (!Mount(image, 'F') || !MakeExt4(link))
            return false;
        Dismount();
        if (!Mount(image, 'F'))
            return false;
        const fs::path folder = m_root.Path() / "media/quillon/F";
        if (MountedType(folder) != "ext4") {
            std::fprintf(stderr, "disk-bench: no file system was mounted for the letter\n");
            return false;
        }
        const bool measured = Measure(folder / "bench.bin", FS_TOTAL, buffer, ours);
        Dismount();
        fs::remove(image.path);

        return measured && PlainLoop(buffer, false, plain) && PlainLoop(buffer, true, plainDirect);
    }

    // ext4 on a plain loop device over an unencrypted image: as losetup makes it (buffered, the
    // reference), and with direct I/O as the driver's loop devices use it.
    bool PlainLoop(std::uint8_t* buffer, bool direct, Rates& rates)
    {
        const fs::path plainImage = m_root.Path() / "plain.img";
        const fs::path plainFolder = m_root.Path() / "plain";
        if (!WriteZeros(plainImage, FS_VOLUME))
            return false;
        const ProgramResult attached = RunProgram({"losetup", "--find", "--show", direct ? "--direct-io=on" : "--direct-io=off",
                                                   plainImage.string()});
        if (attached.exitCode != 0) {
            std::fprintf(stderr, "disk-bench: losetup failed: %s\n", attached.output.c_str());
            return false;
        }
        const std::string loop = attached.output.substr(0, attached.output.find('\n'));
        fs::create_directories(plainFolder);
        bool measured = MakeExt4(loop) && ::mount(loop.c_str(), plainFolder.c_str(), "ext4", 0, nullptr) == 0;
        if (measured) {
            measured = Measure(plainFolder / "bench.bin", FS_TOTAL, buffer, rates, plainImage);
            ::umount2(plainFolder.c_str(), 0);
        }
        RunProgram({"losetup", "--detach", loop});
        fs::remove(plainImage);
        return measured;
    }

    void Stop()
    {
        m_client.reset();
        m_daemon.Stop();
    }

private:
    TempDir m_root{"quillon-bench"};
    Daemon m_daemon;
    std::unique_ptr<ControlClient> m_client;
};

} // namespace

int main()
{
    if (auto reason = FuseUnavailableReason()) {
        std::fprintf(stderr, "disk-bench: %s\n", reason->c_str());
        return 1;
    }
    if (auto reason = LoopUnavailableReason()) {
        std::fprintf(stderr, "disk-bench: %s\n", reason->c_str());
        return 1;
    }
    auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(4096, CHUNK));
    const auto pattern = Pattern(CHUNK, 1);
    std::memcpy(buffer, pattern.data(), CHUNK);

    Bench bench;
    Rates disk, file, ours, plain, plainDirect;
    const bool measured =
        bench.Start() && bench.DiskFile(buffer, disk, file) && bench.FileSystem(buffer, ours, plain, plainDirect);
    bench.Stop();
    std::free(buffer);
    if (!measured)
        return 1;

    std::printf("disk file (V4, AES-256, FUSE, 1 MiB direct, 256 MiB)   write %8.1f MB/s  read %8.1f MB/s\n",
                disk.write, disk.read);
    std::printf("plain file (same file system)                         write %8.1f MB/s  read %8.1f MB/s\n",
                file.write, file.read);
    std::printf("ext4 on the drive letter (1 MiB direct, 512 MiB file)  write %8.1f MB/s  read %8.1f MB/s\n",
                ours.write, ours.read);
    std::printf("ext4 on a plain loop device over an unencrypted image  write %8.1f MB/s  read %8.1f MB/s\n",
                plain.write, plain.read);
    std::printf("  the same loop device with direct I/O                 write %8.1f MB/s  read %8.1f MB/s\n",
                plainDirect.write, plainDirect.read);
    std::printf("ratio write %.3f\n", disk.write / file.write);
    std::printf("ratio read %.3f\n", disk.read / file.read);
    std::printf("ratio fs-write %.3f\n", ours.write / plain.write);
    std::printf("ratio fs-read %.3f\n", ours.read / plain.read);
    std::printf("ratio fs-write-direct %.3f\n", ours.write / plainDirect.write);
    std::printf("ratio fs-read-direct %.3f\n", ours.read / plainDirect.read);
    return 0;
}
