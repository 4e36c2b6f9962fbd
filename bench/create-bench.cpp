// create-bench: creating an image with the full fill against the plain cost of putting the same
// number of bytes on the same file system.
//
//   create: CreateImage of a 1 GiB data area, AES-256, full fill (header sealing, 4 MiB writes,
//           counter-mode fill, fsync at the end).
//   write:  1 GiB of zeros written to a new file in the same folder through 4 MiB write() calls,
//           then fsync.
//
// Usage: create-bench [FOLDER] [--size MiB] [--runs N]   (FOLDER defaults to the current folder)
// The two alternate, each run on a fresh file after a sync; the figures are the medians. The last
// line is "ratio create VALUE": the plain write's time divided by the creation's (higher is better).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/core/ImageCreation.h"
#include "manager/core/RandomGenerator.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double PlainWrite(const std::filesystem::path& path, std::uint64_t bytes)
{
    constexpr std::size_t CHUNK = 4u << 20;
    std::vector<char> zeros(CHUNK, 0);
    ::sync();
    const auto start = Clock::now();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    for (std::uint64_t done = 0; done < bytes;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, bytes - done));
        const ssize_t written = ::write(fd, zeros.data(), n);
        if (written <= 0) {
            std::perror("write");
            std::exit(1);
        }
        done += static_cast<std::uint64_t>(written);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        std::perror("fsync");
        std::exit(1);
    }
    const double seconds = Seconds(start);
    std::filesystem::remove(path);
    return seconds;
}

double Create(RandomGenerator& generator, const std::filesystem::path& path, std::uint64_t size)
{
    static const std::uint8_t PASSWORD[] = "benchmark password";
    ::sync();
    const auto start = Clock::now();
    CreateImage(generator, path, size, 1, PASSWORD, sizeof PASSWORD - 1, true, [](double) { return true; });
    const double seconds = Seconds(start);
    std::filesystem::remove(path);
    return seconds;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path folder = ".";
    std::uint64_t mib = 1024;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc)
            mib = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            folder = arg;
    }
    const std::uint64_t size = mib << 20;
    const auto seed = folder / "create-bench.seed";
    const auto image = folder / "create-bench.img";
    const auto plain = folder / "create-bench.zero";
    std::filesystem::remove(image);
    std::filesystem::remove(plain);

    std::vector<double> creates, writes;
    {
        RandomGenerator generator(seed);
        for (int r = 0; r < runs; ++r) {
            writes.push_back(PlainWrite(plain, ImageFileLength(size)));
            creates.push_back(Create(generator, image, size));
            std::printf("run %d: write %.3f s, create %.3f s\n", r + 1, writes.back(), creates.back());
        }
    }
    std::filesystem::remove(seed);

    const double write = Median(writes), create = Median(creates);
    const double bytes = static_cast<double>(ImageFileLength(size));
    std::printf("write  %.3f s  %.0f MiB/s  (zeros, 4 MiB writes, fsync)\n", write, bytes / write / 1048576.0);
    std::printf("create %.3f s  %.0f MiB/s  (CreateImage, full fill)\n", create, bytes / create / 1048576.0);
    std::printf("ratio create %.3f\n", write / create);
    return 0;
}
