// disk-bench: the disk path of a mounted image against plain counterparts on the same file
// system, in one run:
//  - the disk's FUSE file against a plain file of the same size (256 MiB): sequential 1 MiB
//    direct writes, then reads (ratios write and read);
//  - ext4 on the image's drive letter against ext4 on a plain loop device over an unencrypted
//    image of the same size (640 MiB) on the same file system, both images written out
//    beforehand (as a fully formatted image is), on a 512 MiB file: sequential 1 MiB direct
//    writes, then reads (fs-write, fs-read); then 4 KiB random reads, then writes, at queue depth
//    32 (libaio, direct) for 10 s each by fio with the profile fs-random.fio beside this file
//    (fs-randread, fs-randwrite; skipped with a message when fio is missing). The reference is
//    the loop device as losetup makes it (buffered, its reads helped by read-ahead on its file);
//    the sequential phases also run against it with direct I/O, a second reference
//    (fs-write-direct, fs-read-direct). Before each read phase, on every side, the caches are
//    dropped: the side's image file's, then the machine's (sync, then drop_caches). All sides
//    are mounted at once and take turns, round after round (5 sequential, 3 random), and each
//    figure is the side's median round: on a shared machine one run of a side can be twice as
//    fast as the next, and turns spread that over all sides alike.
//  - CPU time per GiB moved in each of these phases on both sides, from /proc: what the I/O path
//    cost, that is the CPU time of this process and its children (fio), whose system time holds
//    the file system and the block layer, plus the daemon's (all threads, user and system), plus
//    that of every kernel thread (loop workers, jbd2, kworkers). Kernel threads cannot be
//    attributed to one device, so kernel work of other programs at the same moment counts on
//    both sides alike. The daemon's own share is printed, and the whole machine's CPU time
//    (user + nice + system + irq + softirq of /proc/stat) as well: it is the fairer figure on an
//    idle machine only, since everything else running counts in it. Ratios fs-cpu (sequential
//    phases) and fs-cpu-random (random phases): the plain side's I/O-path CPU per GiB divided by
//    ours, so that 0.5 means twice the plain side's.
//  - the daemon's resident memory (VmRSS) while a 4 GiB file is written onto ext4 on the letter
//    of a 4.5 GiB image (sparse, then fallocated: made at once) in 1 MiB buffered writes, as a
//    copy writes it, then synced: before, at each GiB written, the peak (sampled every 100 ms),
//    after the copy and after the dismount.
// Starts its own quillon40 under a private root (needs root, /dev/fuse, loop devices and
// mkfs.ext4). Prints every figure, then "ratio NAME VALUE" (ours against the reference, higher is
// better).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FioProfile.h"
#include "ProcFigures.h"
#include "testing/DaemonClient.h"
#include "testing/TestImage.h"
#include "testing/VolumeTools.h"

namespace {

using namespace DriverTest;
using DiskBench::CpuUse;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t CHUNK = 1 << 20;
constexpr std::size_t FILE_TOTAL = 256u << 20;
constexpr std::size_t FS_TOTAL = 512u << 20;
constexpr std::uint64_t FS_VOLUME = 640ull << 20; // room for the file and the file system's own
constexpr unsigned RANDOM_SECONDS = 10;
constexpr unsigned SEQUENTIAL_ROUNDS = 5;
constexpr unsigned RANDOM_ROUNDS = 3;
constexpr std::uint64_t GIB = 1ull << 30;
constexpr std::uint64_t COPY_TOTAL = 4 * GIB;
constexpr std::uint64_t COPY_VOLUME = 4608ull << 20;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One measured phase: its rate (MB/s, or IOPS for the random ones), the bytes it moved and the
// CPU time it cost.
struct Phase {
    bool measured = false;
    double rate = 0;
    std::uint64_t bytes = 0;
    CpuUse cpu;
};

struct Side {
    Phase write, read, randread, randwrite;
};

// The round of median rate (rounds: at least one).
Phase Median(std::vector<Phase> rounds)
{
    const auto middle = rounds.begin() + std::ptrdiff_t(rounds.size() / 2);
    std::nth_element(rounds.begin(), middle, rounds.end(),
                     [](const Phase& a, const Phase& b) { return a.rate < b.rate; });
    return *middle;
}

struct ResidentFigures {
    std::uint64_t before = 0, peak = 0, afterCopy = 0, afterDismount = 0;
    std::vector<std::uint64_t> atGiB; // after each GiB written
    double copyRate = 0;              // MB/s of the whole copy, sync included
};

// Drops the caches before a read phase, so that it reads from the disk on every side: the side's
// backing file (the image file behind a loop device or the daemon) is written back and dropped,
// then the whole machine's caches (sync, then drop_caches) in a child process waited for at most
// MACHINE_DROP_SECONDS: a sync stuck behind another program's hung file system must not hang the
// benchmark. After such a timeout the machine-wide step is skipped for the rest of the run, with a
// message; the child ends when the sync gets through.
constexpr int MACHINE_DROP_SECONDS = 30;
bool g_machineDropStuck = false;

void DropCaches(const fs::path& backing)
{
    const int file = ::open(backing.c_str(), O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        ::fdatasync(file);
        ::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED);
        ::close(file);
    }
    if (g_machineDropStuck)
        return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close_range(3, ~0U, 0); // a child stuck in sync must not hold the benchmark's files and mounts busy
        ::sync();
        const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
        ::_exit(fd >= 0 && ::write(fd, "3\n", 2) == 2 ? 0 : 1);
    }
    for (int waited = 0; child > 0 && waited < MACHINE_DROP_SECONDS * 20; ++waited) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                std::fprintf(stderr, "disk-bench: writing /proc/sys/vm/drop_caches failed\n");
            return;
        }
        ::usleep(50000);
    }
    g_machineDropStuck = true;
    std::fprintf(stderr,
                 "disk-bench: sync did not finish in %d s (a file system elsewhere hangs); from now on only "
                 "the backing files' caches are dropped\n",
                 MACHINE_DROP_SECONDS);
}

// Measures the CPU time of one phase run by body(), which fills the rest of the phase.
template <typename Body>
bool Timed(pid_t daemon, Phase& phase, Body body)
{
    const DiskBench::CpuSnapshot before = DiskBench::TakeCpuSnapshot(daemon);
    phase.measured = body();
    phase.cpu = DiskBench::CpuBetween(before, DiskBench::TakeCpuSnapshot(daemon));
    return phase.measured;
}

// Writes then reads total bytes sequentially in CHUNK direct requests, the caches dropped before
// the reads (backing: the file behind the side); false on an I/O error.
bool Sequential(const fs::path& path, const fs::path& backing, std::size_t total, std::uint8_t* buffer, pid_t daemon,
                Phase& write, Phase& read)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_DIRECT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror(path.c_str());
        return false;
    }
    const auto transfer = [&](bool writing, Phase& phase) {
        return Timed(daemon, phase, [&] {
            const auto start = Clock::now();
            for (std::size_t at = 0; at < total; at += CHUNK) {
                const ssize_t done =
                    writing ? ::pwrite(fd, buffer, CHUNK, off_t(at)) : ::pread(fd, buffer, CHUNK, off_t(at));
                if (done != ssize_t(CHUNK)) {
                    std::perror(writing ? "pwrite" : "pread");
                    return false;
                }
            }
            if (writing)
                ::fdatasync(fd);
            phase.bytes = total;
            phase.rate = double(total) / 1e6 / Seconds(start);
            return true;
        });
    };
    bool measured = transfer(true, write);
    if (measured) {
        DropCaches(backing);
        measured = transfer(false, read);
    }
    ::close(fd);
    return measured;
}

// 4 KiB random reads then writes by fio on an existing file of size bytes, the caches dropped
// before the reads. Without fio the phases stay unmeasured.
bool Random(const fs::path& file, const fs::path& backing, std::uint64_t size, pid_t daemon, const fs::path& reports,
            Phase& randread, Phase& randwrite)
{
    if (!DiskBench::FioInstalled())
        return true;
    const auto run = [&](const char* section, const char* direction, Phase& phase) {
        return Timed(daemon, phase, [&] {
            const auto figures = DiskBench::RunFio(FIO_PROFILE, section, direction, file, size, RANDOM_SECONDS,
                                                   reports / (std::string(section) + ".json"));
            if (!figures)
                return false;
            phase.rate = figures->iops;
            phase.bytes = figures->bytes;
            return true;
        });
    };
    DropCaches(backing);
    return run("fs-randread", "read", randread) && run("fs-randwrite", "write", randwrite);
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

// ext4 on a loop device over an unencrypted image of FS_VOLUME bytes at folder + ".img", mounted at
// folder; false when any step failed. Unmounted, detached and removed when it goes.
class PlainVolume {
public:
    PlainVolume(const fs::path& folder, bool direct) : folder_(folder), image_(folder.string() + ".img")
    {
        if (!WriteZeros(image_, FS_VOLUME))
            return;
        const ProgramResult attached =
            RunProgram({"losetup", "--find", "--show", direct ? "--direct-io=on" : "--direct-io=off", image_.string()});
        if (attached.exitCode != 0) {
            std::fprintf(stderr, "disk-bench: losetup failed: %s\n", attached.output.c_str());
            return;
        }
        loop_ = attached.output.substr(0, attached.output.find('\n'));
        fs::create_directories(folder_);
        mounted_ = MakeExt4(loop_) && ::mount(loop_.c_str(), folder_.c_str(), "ext4", 0, nullptr) == 0;
    }
    ~PlainVolume()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), 0);
        if (!loop_.empty())
            RunProgram({"losetup", "--detach", loop_});
        fs::remove(image_);
    }
    PlainVolume(const PlainVolume&) = delete;
    PlainVolume& operator=(const PlainVolume&) = delete;

    explicit operator bool() const { return mounted_; }
    fs::path File() const { return folder_ / "bench.bin"; }
    const fs::path& Image() const { return image_; }

private:
    fs::path folder_, image_;
    std::string loop_;
    bool mounted_ = false;
};

class Bench {
public:
    Bench() : daemon_(root_.Path()) {}

    bool Start()
    {
        if (!daemon_.Start(QUILLON40_PROGRAM)) {
            std::fprintf(stderr, "disk-bench: quillon40 did not start\n");
            return false;
        }
        client_ = ConnectWhenAdmitted(daemon_.ControlPath());
        pid_ = DiskBench::ChildNamed("quillon40");
        if (pid_ < 0)
            std::fprintf(stderr, "disk-bench: the daemon's process was not found\n");
        return client_ != nullptr && pid_ > 0;
    }

    bool Mount(const TestImage& image, char letter)
    {
        if (client_->Request(IOCTL_QX_MOUNT, MountRequestFor(image, char16_t(letter), 0), 0).status == STATUS_SUCCESS)
            return true;
        std::fprintf(stderr, "disk-bench: mount failed\n");
        return false;
    }
    void Dismount() { client_->Dismount(0); }

    // The FUSE file of a disk against a plain file.
    bool DiskFile(std::uint8_t* buffer, Side& disk, Side& file)
    {
        const TestImage image = CreateImage(root_.Path() / "bench.img", {.volumeBytes = FILE_TOTAL});
        const fs::path plain = root_.Path() / "plain.bin";
        if (!WriteZeros(plain, FILE_TOTAL) || !Mount(image, 'B'))
            return false;
        const bool measured =
            Sequential(daemon_.DiskFile('B'), image.path, FILE_TOTAL, buffer, pid_, disk.write, disk.read) &&
            Sequential(plain, plain, FILE_TOTAL, buffer, pid_, file.write, file.read);
        Dismount();
        fs::remove(plain);
        fs::remove(image.path);
        return measured;
    }

    // ext4 on the drive letter against ext4 on plain loop devices over unencrypted images, as
    // losetup makes them (buffered: the reference, random phases too) and with direct I/O (a
    // second reference), all mounted at once; the sides take turns in every round.
    bool FileSystem(std::uint8_t* buffer, Side& ours, Side& plain, Side& plainDirect)
    {
        const TestImage image = CreateImage(root_.Path() / "fs.img", {.volumeBytes = FS_VOLUME});
        const fs::path folder = MountExt4(image, 'F');
        if (folder.empty())
            return false;
        bool measured = false;
        {
            const PlainVolume buffered(root_.Path() / "plain", false), direct(root_.Path() / "plain-direct", true);
            struct Turn {
                fs::path file, backing;
                Side* side;
                bool random;
                std::vector<Phase> write = {}, read = {}, randread = {}, randwrite = {}; // the rounds
            };
            Turn turns[] = {{.file = folder / "bench.bin", .backing = image.path, .side = &ours, .random = true},
                            {.file = buffered.File(), .backing = buffered.Image(), .side = &plain, .random = true},
                            {.file = direct.File(), .backing = direct.Image(), .side = &plainDirect, .random = false}};
            measured = buffered && direct;
            for (unsigned round = 0; measured && round < SEQUENTIAL_ROUNDS; ++round)
                for (Turn& turn : turns) {
                    Phase write, read;
                    measured = measured && Sequential(turn.file, turn.backing, FS_TOTAL, buffer, pid_, write, read);
                    turn.write.push_back(write);
                    turn.read.push_back(read);
                }
            for (unsigned round = 0; measured && DiskBench::FioInstalled() && round < RANDOM_ROUNDS; ++round)
                for (Turn& turn : turns) {
                    if (!turn.random)
                        continue;
                    Phase randread, randwrite;
                    measured =
                        measured && Random(turn.file, turn.backing, FS_TOTAL, pid_, root_.Path(), randread, randwrite);
                    turn.randread.push_back(randread);
                    turn.randwrite.push_back(randwrite);
                }
            for (Turn& turn : turns) {
                if (!measured)
                    break;
                turn.side->write = Median(turn.write);
                turn.side->read = Median(turn.read);
                if (!turn.randread.empty()) {
                    turn.side->randread = Median(turn.randread);
                    turn.side->randwrite = Median(turn.randwrite);
                }
            }
        }
        Dismount();
        fs::remove(image.path);
        return measured;
    }

    // The daemon's resident memory around writing COPY_TOTAL bytes onto ext4 on a letter.
    bool Resident(const std::uint8_t* buffer, ResidentFigures& figures)
    {
        const TestImage image = CreateImage(root_.Path() / "copy.img", {.volumeBytes = COPY_VOLUME, .sparse = true});
        const int imageFd = ::open(image.path.c_str(), O_RDWR | O_CLOEXEC);
        const bool allocated = imageFd >= 0 && ::fallocate(imageFd, 0, 0, off_t(image.FileSize())) == 0;
        if (imageFd >= 0)
            ::close(imageFd);
        if (!allocated) {
            std::perror("disk-bench: fallocate");
            return false;
        }
        const fs::path folder = MountExt4(image, 'C');
        if (folder.empty())
            return false;
        figures.before = DiskBench::ResidentKiB(pid_);
        const int fd = ::open((folder / "copy.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        bool copied = fd >= 0;
        {
            DiskBench::ResidentPeak peak(pid_);
            const auto start = Clock::now();
            for (std::uint64_t at = 0; copied && at < COPY_TOTAL; at += CHUNK) {
                copied = ::write(fd, buffer, CHUNK) == ssize_t(CHUNK);
                if ((at + CHUNK) % GIB == 0)
                    figures.atGiB.push_back(DiskBench::ResidentKiB(pid_));
            }
            copied = copied && ::fsync(fd) == 0;
            figures.copyRate = double(COPY_TOTAL) / 1e6 / Seconds(start);
            figures.afterCopy = DiskBench::ResidentKiB(pid_);
            figures.peak = std::max(
                {peak.KiB(), figures.afterCopy, *std::max_element(figures.atGiB.begin(), figures.atGiB.end())});
        }
        if (fd >= 0)
            ::close(fd);
        if (!copied)
            std::perror("disk-bench: copy");
        Dismount();
        figures.afterDismount = DiskBench::ResidentKiB(pid_);
        fs::remove(image.path);
        return copied;
    }

    void Stop()
    {
        client_.reset();
        daemon_.Stop();
    }

private:
    // Mounts the image on the letter, makes ext4 on it and mounts it again so that the driver
    // mounts the file system: its folder, or empty on a failure.
    fs::path MountExt4(const TestImage& image, char letter)
    {
        if (!Mount(image, letter) || !MakeExt4(daemon_.Link(letter)))
            return {};
        Dismount();
        if (!Mount(image, letter))
            return {};
        const fs::path folder = root_.Path() / "media/quillon" / std::string(1, letter);
        if (MountedType(folder) != "ext4") {
            std::fprintf(stderr, "disk-bench: no file system was mounted for the letter\n");
            return {};
        }
        return folder;
    }

    TempFolder root_{"quillon-bench"};
    Daemon daemon_;
    std::unique_ptr<ControlClient> client_;
    pid_t pid_ = -1;
};

std::string Rate(const Phase& phase, const char* unit)
{
    if (!phase.measured)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", phase.rate, unit);
    return text;
}

double PerGiB(double seconds, std::uint64_t bytes) { return bytes ? seconds * double(GIB) / double(bytes) : 0; }

// CPU seconds per GiB: the I/O path [the daemon's share] / the whole machine.
std::string Cpu(const Phase& phase, bool daemonShare)
{
    if (!phase.measured)
        return "-";
    char text[48];
    if (daemonShare)
        std::snprintf(text, sizeof text, "%.2f [%.2f] / %.2f", PerGiB(phase.cpu.Path(), phase.bytes),
                      PerGiB(phase.cpu.daemon, phase.bytes), PerGiB(phase.cpu.machine, phase.bytes));
    else
        std::snprintf(text, sizeof text, "%.2f / %.2f", PerGiB(phase.cpu.Path(), phase.bytes),
                      PerGiB(phase.cpu.machine, phase.bytes));
    return text;
}

// The I/O path's CPU seconds per GiB over two phases together.
double PathPerGiB(const Phase& a, const Phase& b) { return PerGiB(a.cpu.Path() + b.cpu.Path(), a.bytes + b.bytes); }

void PrintResident(const char* name, std::uint64_t kib)
{
    std::printf("%-22s %10llu KiB %9.1f MiB\n", name, static_cast<unsigned long long>(kib), double(kib) / 1024);
}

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
    const bool fio = DiskBench::FioInstalled();
    if (!fio)
        std::fprintf(stderr, "disk-bench: fio is not installed (scripts/install-deps.sh installs it): "
                             "fs-randread and fs-randwrite are skipped\n");
    auto* buffer = static_cast<std::uint8_t*>(std::aligned_alloc(4096, CHUNK));
    const auto pattern = Pattern(CHUNK, 1);
    std::memcpy(buffer, pattern.data(), CHUNK);

    Bench bench;
    Side disk, file, ours, plain, plainDirect;
    ResidentFigures resident;
    const bool measured = bench.Start() && bench.DiskFile(buffer, disk, file) &&
                          bench.FileSystem(buffer, ours, plain, plainDirect) && bench.Resident(buffer, resident);
    bench.Stop();
    std::free(buffer);
    if (!measured)
        return 1;

    std::printf("disk file (V4, AES-256, FUSE, 1 MiB direct, 256 MiB)   write %8.1f MB/s  read %8.1f MB/s\n",
                disk.write.rate, disk.read.rate);
    std::printf("plain file (same file system)                         write %8.1f MB/s  read %8.1f MB/s\n",
                file.write.rate, file.read.rate);
    std::printf("\next4 on the drive letter (V4, AES-256) against ext4 on a plain loop device over an unencrypted\n"
                "image, 640 MiB each on the same file system, 512 MiB file; caches dropped before each read phase\n");
    std::printf("%-32s %-22s %-22s %-22s\n", "", "ours (drive letter)", "plain (as losetup)", "plain, direct I/O");
    const auto rates = [](const char* name, const Phase& a, const Phase& b, const Phase& c, const char* unit) {
        std::printf("%-32s %-22s %-22s %-22s\n", name, Rate(a, unit).c_str(), Rate(b, unit).c_str(),
                    Rate(c, unit).c_str());
    };
    rates("fs-write      1 MiB direct", ours.write, plain.write, plainDirect.write, "MB/s");
    rates("fs-read       1 MiB direct", ours.read, plain.read, plainDirect.read, "MB/s");
    rates("fs-randread   4 KiB QD32 libaio", ours.randread, plain.randread, plainDirect.randread, "IOPS");
    rates("fs-randwrite  4 KiB QD32 libaio", ours.randwrite, plain.randwrite, plainDirect.randwrite, "IOPS");
    std::printf("CPU seconds per GiB moved: I/O path (this process and fio, daemon, kernel threads) [daemon] / whole "
                "machine\n");
    const auto cpu = [](const char* name, const Phase& a, const Phase& b, const Phase& c) {
        std::printf("%-32s %-22s %-22s %-22s\n", name, Cpu(a, true).c_str(), Cpu(b, false).c_str(),
                    Cpu(c, false).c_str());
    };
    cpu("fs-write", ours.write, plain.write, plainDirect.write);
    cpu("fs-read", ours.read, plain.read, plainDirect.read);
    cpu("fs-randread", ours.randread, plain.randread, plainDirect.randread);
    cpu("fs-randwrite", ours.randwrite, plain.randwrite, plainDirect.randwrite);

    std::printf("\nquillon40 resident memory (VmRSS) while a 4 GiB file is written onto ext4 on a 4.5 GiB letter\n");
    PrintResident("rss-before", resident.before);
    for (std::size_t i = 0; i < resident.atGiB.size(); ++i)
        PrintResident(("rss-at-" + std::to_string(i + 1) + "-GiB-written").c_str(), resident.atGiB[i]);
    PrintResident("rss-peak", resident.peak);
    PrintResident("rss-after-copy", resident.afterCopy);
    PrintResident("rss-after-dismount", resident.afterDismount);
    std::printf("copy 4 GiB (1 MiB buffered writes, fsync)  %.1f MB/s\n\n", resident.copyRate);

    std::printf("ratio write %.3f\n", disk.write.rate / file.write.rate);
    std::printf("ratio read %.3f\n", disk.read.rate / file.read.rate);
    std::printf("ratio fs-write %.3f\n", ours.write.rate / plain.write.rate);
    std::printf("ratio fs-read %.3f\n", ours.read.rate / plain.read.rate);
    if (fio) {
        std::printf("ratio fs-randread %.3f\n", ours.randread.rate / plain.randread.rate);
        std::printf("ratio fs-randwrite %.3f\n", ours.randwrite.rate / plain.randwrite.rate);
    }
    std::printf("ratio fs-cpu %.3f\n", PathPerGiB(plain.write, plain.read) / PathPerGiB(ours.write, ours.read));
    if (fio)
        std::printf("ratio fs-cpu-random %.3f\n",
                    PathPerGiB(plain.randread, plain.randwrite) / PathPerGiB(ours.randread, ours.randwrite));
    std::printf("ratio fs-write-direct %.3f\n", ours.write.rate / plainDirect.write.rate);
    std::printf("ratio fs-read-direct %.3f\n", ours.read.rate / plainDirect.read.rate);
    return 0;
}
