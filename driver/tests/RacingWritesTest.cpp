// Writes racing on the same sectors through a disk's FUSE file: several threads keep partial and
// whole-sector writes in flight together with asynchronous direct I/O, round after round. Bytes
// that one write alone covered in a round must hold its bytes (a read-modify-write of their
// sector must not undo another write to other bytes of it); bytes that several writes of a round
// covered hold one of theirs; the rest keep what they held.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

#include "testing/DaemonClient.h"
#include "testing/TestImage.h"

namespace {

using namespace DriverTest;

constexpr std::size_t SECTOR = 512;
constexpr std::size_t REGION_SECTORS = 16;
constexpr std::size_t REGION = REGION_SECTORS * SECTOR;
constexpr std::uint64_t REGION_AT = 64 * 1024; // disk offset of the region
constexpr int THREADS = 4;
constexpr int WRITES_PER_THREAD = 4;
constexpr int ROUNDS = 300;

struct PageBuffer {
    explicit PageBuffer(std::size_t bytes)
        : data(static_cast<std::uint8_t*>(std::aligned_alloc(4096, (bytes + 4095) / 4096 * 4096)))
    {
    }
    ~PageBuffer() { std::free(data); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    std::uint8_t* data;
};

struct Write {
    std::size_t at, length; // within the region
    std::unique_ptr<PageBuffer> bytes;
};

// Whole sectors from page-aligned memory, so that they reach the disk as one aligned request;
// or a run that starts or ends inside a sector.
Write RandomWrite(std::mt19937& random)
{
    Write w;
    if (random() % 2 == 0) {
        const std::size_t sector = random() % REGION_SECTORS;
        w.at = sector * SECTOR;
        w.length = std::min<std::size_t>(1 + random() % 2, REGION_SECTORS - sector) * SECTOR;
    } else {
        w.at = random() % REGION;
        w.length = std::min<std::size_t>(1 + random() % 700, REGION - w.at);
        if (w.at % SECTOR == 0 && w.length % SECTOR == 0)
            --w.length;
        if (w.length == 0)
            w.length = 1, w.at = REGION - 1;
    }
    w.bytes = std::make_unique<PageBuffer>(w.length);
    for (std::size_t i = 0; i < w.length; ++i)
        w.bytes->data[i] = std::uint8_t(random());
    return w;
}

long IoSetup(unsigned events, aio_context_t* context) { return ::syscall(SYS_io_setup, events, context); }
long IoDestroy(aio_context_t context) { return ::syscall(SYS_io_destroy, context); }
long IoSubmit(aio_context_t context, long count, iocb** iocbs)
{
    return ::syscall(SYS_io_submit, context, count, iocbs);
}
long IoGetEvents(aio_context_t context, long least, long most, io_event* events)
{
    return ::syscall(SYS_io_getevents, context, least, most, events, nullptr);
}

// Submits the writes together and waits for all of them: false when one failed or fell short.
bool SubmitAndWait(aio_context_t context, int fd, std::vector<Write>& writes)
{
    std::vector<iocb> blocks(writes.size());
    std::vector<iocb*> pointers;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        iocb& b = blocks[i];
        std::memset(&b, 0, sizeof b);
        b.aio_lio_opcode = IOCB_CMD_PWRITE;
        b.aio_fildes = std::uint32_t(fd);
        b.aio_buf = reinterpret_cast<std::uint64_t>(writes[i].bytes->data);
        b.aio_nbytes = writes[i].length;
        b.aio_offset = std::int64_t(REGION_AT + writes[i].at);
        b.aio_data = i;
        pointers.push_back(&b);
    }
    if (IoSubmit(context, long(pointers.size()), pointers.data()) != long(pointers.size()))
        return false;
    bool ok = true;
    io_event events[WRITES_PER_THREAD];
    for (std::size_t done = 0; done < writes.size();) {
        const long got = IoGetEvents(context, 1, WRITES_PER_THREAD, events);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        for (long e = 0; e < got; ++e)
            ok &= events[e].res == std::int64_t(writes[events[e].data].length);
        done += std::size_t(got);
    }
    return ok;
}

TEST(RacingWrites, PartialAndWholeSectorWritesToOneSectorInFlightTogetherBothSurvive)
{
    if (auto reason = FuseUnavailableReason())
        GTEST_SKIP() << "FUSE integration test: " << *reason;
    TempFolder root("quillon-daemon");
    Daemon daemon(root.Path());
    ASSERT_TRUE(daemon.Start(QUILLON40_PROGRAM));
    std::unique_ptr<ControlClient> client = ConnectWhenAdmitted(daemon.ControlPath());
    ASSERT_TRUE(client);
    const TestImage image = CreateImage(root.Path() / "race.img", {.volumeBytes = 1 << 20, .seed = 5});
    ASSERT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'R', 0), 0).status, STATUS_SUCCESS);
    const int fd = ::open(daemon.DiskFile('R').c_str(), O_RDWR | O_DIRECT);
    ASSERT_GE(fd, 0) << std::strerror(errno);

    std::vector<std::uint8_t> model = Pattern(REGION, 3);
    PageBuffer region(REGION);
    std::memcpy(region.data, model.data(), REGION);
    ASSERT_EQ(::pwrite(fd, region.data, REGION, off_t(REGION_AT)), ssize_t(REGION));

    std::vector<std::vector<Write>> writes(THREADS);
    std::atomic<int> failedSubmissions{0};
    std::barrier start(THREADS + 1), finish(THREADS + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            aio_context_t context = 0;
            const bool ready = IoSetup(WRITES_PER_THREAD, &context) == 0;
            for (int round = 0; round < ROUNDS; ++round) {
                start.arrive_and_wait();
                if (!ready || !SubmitAndWait(context, fd, writes[std::size_t(t)]))
                    failedSubmissions.fetch_add(1);
                finish.arrive_and_wait();
            }
            if (ready)
                IoDestroy(context);
        });

    std::mt19937 random(17);
    int failedRounds = 0;
    std::string firstFailure;
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<std::vector<std::uint8_t>> candidates(REGION); // the bytes written this round
        for (auto& list : writes) {
            list.clear();
            for (int i = 0; i < WRITES_PER_THREAD; ++i) {
                list.push_back(RandomWrite(random));
                const Write& w = list.back();
                for (std::size_t b = 0; b < w.length; ++b)
                    candidates[w.at + b].push_back(w.bytes->data[b]);
            }
        }
        start.arrive_and_wait();
        finish.arrive_and_wait();

        ASSERT_EQ(::pread(fd, region.data, REGION, off_t(REGION_AT)), ssize_t(REGION));
        bool failed = false;
        for (std::size_t b = 0; b < REGION && !failed; ++b) {
            const auto& allowed = candidates[b];
            const std::uint8_t actual = region.data[b];
            failed = allowed.empty() ? actual != model[b]
                                     : std::find(allowed.begin(), allowed.end(), actual) == allowed.end();
            if (failed && firstFailure.empty())
                firstFailure = "round " + std::to_string(round) + ", byte " + std::to_string(b) + " of the region, " +
                               std::to_string(allowed.size()) + " writer(s)";
        }
        failedRounds += failed ? 1 : 0;
        std::memcpy(model.data(), region.data, REGION); // what racing writers left is the next start
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failedSubmissions.load(), 0);
    EXPECT_EQ(failedRounds, 0) << "of " << ROUNDS << "; first: " << firstFailure;
    ::close(fd);

    // The image holds the final bytes through the cipher.
    std::vector<std::uint8_t> expected(REGION);
    const std::uint64_t position = image.dataOffset + REGION_AT;
    image.Engine()->Encrypt(position / SECTOR - 1, std::uint32_t(REGION_SECTORS), model.data(), expected.data());
    EXPECT_TRUE(ReadFileBytes(image.path, position, REGION) == expected);
    client.reset();
    EXPECT_EQ(daemon.Stop(), 0);
}

} // namespace
