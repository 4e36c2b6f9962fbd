// Many threads reading and writing overlapping ranges of one mounted image's block device, with
// random sizes and offsets, synchronous and asynchronous direct I/O and flushes, round after
// round, with the real quillon40. Every sector a write puts down is stamped (which write, which
// sector) so that its content tells what it is. Checked against a model: every read returns for
// each sector what the model held before the round or what a write of the round put there, and
// a thread reading a sector it wrote itself earlier in the round (and no other thread writes)
// gets its own bytes; after each round each sector holds the last write of some thread to it, or
// what it held. After a dismount and a remount every sector holds what the model says. Then the
// same on an image whose host file system fills up: the writes that need new room fail with an
// error, and nothing written before is lost.
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "LetterFixture.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

constexpr std::size_t SECTOR = 512;
constexpr int THREADS = 8;
constexpr int ROUNDS = 30;
constexpr int STEPS = 6;
constexpr std::uint64_t UNWRITTEN = 0; // a sector no write of the test reached: any content

std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A sector as the write with the stamp puts it down: the stamp, the sector's number, then bytes
// derived from both.
void FillSector(std::uint8_t* out, std::uint64_t stamp, std::uint64_t sector)
{
    std::uint64_t words[SECTOR / 8];
    words[0] = stamp;
    words[1] = sector;
    for (std::size_t i = 2; i < SECTOR / 8; ++i)
        words[i] = Mix(stamp * 0x100000001B3ull + sector * 131 + i);
    std::memcpy(out, words, SECTOR);
}

// The stamp of a sector's content, or UNWRITTEN when it is no write's content for this sector.
std::uint64_t StampOf(const std::uint8_t* content, std::uint64_t sector)
{
    std::uint64_t stamp;
    std::memcpy(&stamp, content, sizeof stamp);
    std::uint8_t expected[SECTOR];
    FillSector(expected, stamp, sector);
    return std::memcmp(expected, content, SECTOR) == 0 ? stamp : UNWRITTEN;
}

bool Contains(const std::vector<std::uint64_t>& set, std::uint64_t value)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

struct AlignedBytes {
    explicit AlignedBytes(std::size_t size)
        : data(static_cast<std::uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096)))
    {
    }
    ~AlignedBytes() { std::free(data); }
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;
    std::uint8_t* data;
};

struct Op {
    bool write;
    std::uint64_t first; // sector, within the region
    std::uint32_t count;
    std::uint64_t stamp; // writes
    bool failed = false; // set by the thread that ran it
};

// One step of a thread: one synchronous request, a batch submitted together (asynchronous
// direct I/O, completing in any order), or a flush of the device.
struct Step {
    enum Kind { Sync, Batch, Flush } kind;
    std::vector<Op> ops;
};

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

class Stress {
public:
    // mayFail: the host file system may fill up, and writes fail with an error.
    Stress(std::uint64_t regionSectors, std::uint32_t seed, bool mayFail)
        : sectors_(regionSectors), mayFail_(mayFail), random_(seed)
    {
        settled_.assign(regionSectors, {UNWRITTEN});
    }

    // Stamps the first sectors of the region (the rest stays unwritten); false on a failed write.
    bool Lay(int fd, std::uint64_t sectors)
    {
        AlignedBytes bytes(sectors * SECTOR);
        const std::uint64_t stamp = NextStamp();
        for (std::uint64_t s = 0; s < sectors; ++s)
            FillSector(bytes.data + s * SECTOR, stamp, s);
        if (::pwrite(fd, bytes.data, sectors * SECTOR, 0) != ssize_t(sectors * SECTOR) || ::fdatasync(fd) != 0)
            return false;
        for (std::uint64_t s = 0; s < sectors; ++s)
            settled_[s] = {stamp};
        return true;
    }

    // Runs the rounds on the device; failures go to the test's record.
    void Run(int fd)
    {
        std::barrier start(THREADS + 1), finish(THREADS + 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                aio_context_t context = 0;
                if (IoSetup(64, &context) != 0)
                    Fail("io_setup failed");
                for (int round = 0; round < ROUNDS; ++round) {
                    start.arrive_and_wait();
                    RunThread(fd, context, t);
                    finish.arrive_and_wait();
                }
                IoDestroy(context);
            });
        for (int round = 0; round < ROUNDS; ++round) {
            Plan();
            start.arrive_and_wait();
            finish.arrive_and_wait();
            Settle(fd, round);
        }
        for (std::thread& thread : threads)
            thread.join();
    }

    // Every sector holds what the model says.
    void Check(int fd)
    {
        AlignedBytes all(sectors_ * SECTOR);
        if (::pread(fd, all.data, sectors_ * SECTOR, 0) != ssize_t(sectors_ * SECTOR))
            return Fail("reading the region failed");
        for (std::uint64_t s = 0; s < sectors_; ++s)
            if (!Contains(settled_[s], UNWRITTEN) && !Contains(settled_[s], StampOf(all.data + s * SECTOR, s)))
                return Fail("sector " + std::to_string(s) + " does not hold what the model says");
    }

    std::string FirstFailure()
    {
        std::lock_guard guard(failureLock_);
        return firstFailure_;
    }
    int Failures() const { return failures_.load(); }
    int FailedWrites() const { return failedWrites_.load(); }
    int GoodWrites() const { return goodWrites_.load(); }

private:
    std::uint64_t NextStamp() { return ++stamps_; }

    void Fail(const std::string& what)
    {
        if (failures_.fetch_add(1) == 0) {
            std::lock_guard guard(failureLock_);
            firstFailure_ = what;
        }
    }

    Op RandomOp(bool write)
    {
        // Mostly small, now and then large; anywhere in the region, so that ranges overlap.
        const std::uint32_t count = std::uint32_t(random_() % 8 == 0 ? 1 + random_() % 256 : 1 + random_() % 32);
        const std::uint64_t first = random_() % (sectors_ - count + 1);
        return Op{write, first, count, write ? NextStamp() : 0};
    }

    // This round's steps of every thread, and for each sector the stamps written to it and by whom.
    void Plan()
    {
        candidates_.assign(sectors_, {});
        writers_.assign(sectors_, 0);
        plans_.assign(THREADS, {});
        for (int t = 0; t < THREADS; ++t)
            for (int i = 0; i < STEPS; ++i) {
                const unsigned kind = unsigned(random_() % 10);
                Step step{kind < 4 ? Step::Sync : kind < 9 ? Step::Batch : Step::Flush, {}};
                const int ops = step.kind == Step::Sync ? 1 : step.kind == Step::Batch ? 2 + int(random_() % 5) : 0;
                for (int o = 0; o < ops; ++o)
                    step.ops.push_back(RandomOp(random_() % 2 == 0));
                for (const Op& op : step.ops)
                    if (op.write)
                        for (std::uint64_t s = op.first; s < op.first + op.count; ++s) {
                            candidates_[s].push_back(op.stamp);
                            writers_[s] |= 1u << t;
                        }
                plans_[std::size_t(t)].push_back(std::move(step));
            }
    }

    // A read's sectors: each holds what it held before the round or a write of the round; a
    // sector this thread last wrote in an earlier step (no other thread writing it, no write of
    // its own in flight) holds that write.
    void CheckRead(const Op& read, const std::uint8_t* bytes, int thread,
                   const std::vector<std::vector<std::uint64_t>>& mine, const std::vector<bool>& inFlight)
    {
        for (std::uint32_t i = 0; i < read.count; ++i) {
            const std::uint64_t s = read.first + i;
            const std::uint64_t stamp = StampOf(bytes + i * SECTOR, s);
            const bool any = Contains(settled_[s], UNWRITTEN);
            if (!any && stamp == UNWRITTEN)
                return Fail("a read returned bytes no write put in sector " + std::to_string(s));
            if (!any && !Contains(settled_[s], stamp) && !Contains(candidates_[s], stamp))
                return Fail("a read returned a stale or foreign write in sector " + std::to_string(s));
            const bool onlyMine = writers_[s] == (1u << thread);
            if (onlyMine && !inFlight[i] && !mine[s].empty() && !Contains(mine[s], stamp))
                return Fail("a read after this thread's write did not return it, sector " + std::to_string(s));
        }
    }

    void RunThread(int fd, aio_context_t context, int thread)
    {
        // Per sector, the stamps of this thread's last completed step writing it (all of it good).
        std::vector<std::vector<std::uint64_t>> mine(sectors_);
        for (Step& step : plans_[std::size_t(thread)]) {
            if (step.kind == Step::Flush) {
                if (::fdatasync(fd) != 0)
                    Fail(std::string("a flush failed: ") + std::strerror(errno));
                continue;
            }
            std::vector<std::unique_ptr<AlignedBytes>> buffers;
            for (const Op& op : step.ops) {
                buffers.push_back(std::make_unique<AlignedBytes>(op.count * SECTOR));
                if (op.write)
                    for (std::uint32_t i = 0; i < op.count; ++i)
                        FillSector(buffers.back()->data + i * SECTOR, op.stamp, op.first + i);
            }
            std::vector<long> results(step.ops.size(), -1);
            if (step.kind == Step::Sync) {
                const Op& op = step.ops[0];
                const ssize_t done = op.write
                                         ? ::pwrite(fd, buffers[0]->data, op.count * SECTOR, off_t(op.first * SECTOR))
                                         : ::pread(fd, buffers[0]->data, op.count * SECTOR, off_t(op.first * SECTOR));
                results[0] = done < 0 ? -errno : long(done);
            } else {
                std::vector<iocb> blocks(step.ops.size());
                std::vector<iocb*> pointers;
                for (std::size_t i = 0; i < step.ops.size(); ++i) {
                    iocb& b = blocks[i];
                    std::memset(&b, 0, sizeof b);
                    b.aio_lio_opcode = step.ops[i].write ? IOCB_CMD_PWRITE : IOCB_CMD_PREAD;
                    b.aio_fildes = std::uint32_t(fd);
                    b.aio_buf = reinterpret_cast<std::uint64_t>(buffers[i]->data);
                    b.aio_nbytes = step.ops[i].count * SECTOR;
                    b.aio_offset = std::int64_t(step.ops[i].first * SECTOR);
                    b.aio_data = i;
                    pointers.push_back(&b);
                }
                if (IoSubmit(context, long(pointers.size()), pointers.data()) != long(pointers.size()))
                    return Fail("io_submit failed");
                io_event events[8];
                for (std::size_t done = 0; done < step.ops.size();) {
                    const long got = IoGetEvents(context, 1, 8, events);
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got <= 0)
                        return Fail("io_getevents failed");
                    for (long e = 0; e < got; ++e)
                        results[events[e].data] = long(events[e].res);
                    done += std::size_t(got);
                }
            }
            // What this step wrote, as far as reads of the same step are concerned: in flight.
            std::vector<bool> writtenHere(sectors_, false);
            for (const Op& op : step.ops)
                if (op.write)
                    std::fill_n(writtenHere.begin() + std::ptrdiff_t(op.first), op.count, true);
            for (std::size_t i = 0; i < step.ops.size(); ++i) {
                Op& op = step.ops[i];
                const long expected = long(op.count * SECTOR);
                if (op.write && results[i] != expected) {
                    op.failed = true;
                    failedWrites_.fetch_add(1);
                    if (!mayFail_ || (results[i] != -EIO && results[i] != -ENOSPC))
                        Fail("a write failed: " + std::to_string(results[i]));
                } else if (op.write) {
                    goodWrites_.fetch_add(1);
                } else if (results[i] != expected) {
                    Fail("a read failed: " + std::to_string(results[i]));
                } else {
                    std::vector<bool> inFlight(writtenHere.begin() + std::ptrdiff_t(op.first),
                                               writtenHere.begin() + std::ptrdiff_t(op.first + op.count));
                    CheckRead(op, buffers[i]->data, thread, mine, inFlight);
                }
            }
            // The step is complete: its good writes are this thread's latest for their sectors.
            std::vector<bool> reset(sectors_, false);
            for (const Op& op : step.ops)
                if (op.write)
                    for (std::uint64_t s = op.first; s < op.first + op.count; ++s) {
                        if (!reset[s])
                            mine[s].clear(), reset[s] = true;
                        if (op.failed)
                            mine[s].push_back(UNWRITTEN); // unknown now: the rule no longer applies
                        else
                            mine[s].push_back(op.stamp);
                    }
            for (auto& stamps : mine)
                if (Contains(stamps, UNWRITTEN))
                    stamps.clear();
        }
    }

    // After the round: each sector holds, of every thread that wrote it, its last good write (or
    // a failed write after that one), or what it held when no good write reached it.
    void Settle(int fd, int round)
    {
        std::vector<std::vector<std::uint64_t>> allowed(sectors_);
        std::vector<bool> reached(sectors_, false);
        for (const auto& plan : plans_) {
            std::vector<std::vector<std::uint64_t>> contribution(sectors_);
            for (const Step& step : plan) {
                std::vector<bool> goodHere(sectors_, false);
                for (const Op& op : step.ops)
                    if (op.write && !op.failed)
                        std::fill_n(goodHere.begin() + std::ptrdiff_t(op.first), op.count, true);
                for (std::uint64_t s = 0; s < sectors_; ++s)
                    if (goodHere[s])
                        contribution[s].clear(), reached[s] = true;
                for (const Op& op : step.ops)
                    if (op.write)
                        for (std::uint64_t s = op.first; s < op.first + op.count; ++s)
                            contribution[s].push_back(op.stamp);
            }
            for (std::uint64_t s = 0; s < sectors_; ++s)
                allowed[s].insert(allowed[s].end(), contribution[s].begin(), contribution[s].end());
        }
        AlignedBytes all(sectors_ * SECTOR);
        if (::pread(fd, all.data, sectors_ * SECTOR, 0) != ssize_t(sectors_ * SECTOR))
            return Fail("reading the region after round " + std::to_string(round) + " failed");
        for (std::uint64_t s = 0; s < sectors_; ++s) {
            if (!reached[s])
                allowed[s].insert(allowed[s].end(), settled_[s].begin(), settled_[s].end());
            const std::uint64_t stamp = StampOf(all.data + s * SECTOR, s);
            if (Contains(allowed[s], UNWRITTEN) && stamp == UNWRITTEN)
                continue; // still unwritten
            if (!Contains(allowed[s], stamp))
                return Fail("after round " + std::to_string(round) + ", sector " + std::to_string(s) +
                            " holds neither a last write to it nor what it held");
            settled_[s] = {stamp};
        }
    }

    std::uint64_t sectors_;
    bool mayFail_;
    std::mt19937_64 random_;
    std::uint64_t stamps_ = 0;
    std::vector<std::vector<std::uint64_t>> settled_;    // per sector: what it may hold now
    std::vector<std::vector<std::uint64_t>> candidates_; // this round: the stamps written to it
    std::vector<std::uint32_t> writers_;                 // this round: the threads writing it
    std::vector<std::vector<Step>> plans_;
    std::atomic<int> failures_{0}, failedWrites_{0}, goodWrites_{0};
    std::mutex failureLock_;
    std::string firstFailure_;
};

class DiskStress : public LetterFixture {
protected:
    int OpenDevice(char letter)
    {
        const int fd = ::open(Link(letter).c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        return fd;
    }
};

TEST_F(DiskStress, RacingReadsWritesAndFlushesMatchTheModelAndSurviveARemount)
{
    constexpr std::uint64_t REGION = 4096; // sectors: 2 MiB
    const TestImage image = CreateImage(root.Path() / "stress.img", {.volumeBytes = REGION * SECTOR, .seed = 71});
    ASSERT_EQ(Mount(image, 'S'), STATUS_SUCCESS);
    int fd = OpenDevice('S');
    ASSERT_GE(fd, 0);
    Stress stress(REGION, 5, false);
    ASSERT_TRUE(stress.Lay(fd, REGION));
    stress.Run(fd);
    EXPECT_EQ(stress.Failures(), 0) << stress.FirstFailure();
    EXPECT_EQ(::fdatasync(fd), 0);
    ::close(fd);

    ASSERT_EQ(Dismount('S'), STATUS_SUCCESS);
    ASSERT_EQ(Mount(image, 'S'), STATUS_SUCCESS);
    fd = OpenDevice('S');
    ASSERT_GE(fd, 0);
    stress.Check(fd);
    EXPECT_EQ(stress.Failures(), 0) << stress.FirstFailure();
    ::close(fd);
    EXPECT_EQ(Dismount('S'), STATUS_SUCCESS);
}

TEST_F(DiskStress, WhenTheImagesHostFileSystemFillsUpWritesFailAndNothingWrittenBeforeIsLost)
{
    // The first half of the region is written when the host has room; the rest needs room the
    // host runs out of.
    constexpr std::uint64_t REGION = 8192; // sectors: 4 MiB
    const fs::path host = root.Path() / "host";
    fs::create_directory(host);
    ASSERT_EQ(::mount("tmpfs", host.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2304k"), 0) << std::strerror(errno);
    const TestImage image =
        CreateImage(host / "full.img", {.volumeBytes = REGION * SECTOR, .seed = 72, .sparse = true});
    ASSERT_EQ(Mount(image, 'F'), STATUS_SUCCESS);
    int fd = OpenDevice('F');
    if (fd >= 0) {
        Stress stress(REGION, 6, true);
        EXPECT_TRUE(stress.Lay(fd, REGION / 2));
        stress.Run(fd);
        EXPECT_EQ(stress.Failures(), 0) << stress.FirstFailure();
        EXPECT_GT(stress.FailedWrites(), 0); // the host filled up
        EXPECT_GT(stress.GoodWrites(), 0);
        EXPECT_EQ(::fdatasync(fd), 0);
        ::close(fd);

        EXPECT_EQ(Dismount('F'), STATUS_SUCCESS);
        EXPECT_EQ(Mount(image, 'F'), STATUS_SUCCESS);
        fd = OpenDevice('F');
        if (fd >= 0) {
            stress.Check(fd);
            EXPECT_EQ(stress.Failures(), 0) << stress.FirstFailure();
            ::close(fd);
        }
    }
    EXPECT_EQ(Dismount('F'), STATUS_SUCCESS);
    ::umount2(host.c_str(), MNT_DETACH);
}

} // namespace
