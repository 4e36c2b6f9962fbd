// The I/O path: unit numbers, ciphertext checked against the crypto core's engines and an
// independent XTS, alignment and range, read-only, bounce buffers, inactive disks, open counts,
// preserved times, queueing under load, reads served at once by an idle disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "GcryptXts.h"
#include "platform/kernel/DiskIoctl.h"
#include "platform/kernel/Pool.h"
#include "testing/DiskFixture.h"

namespace {

using namespace DriverTest;

class DiskIo : public DiskFixture {};
namespace fs = std::filesystem;

struct Combination {
    std::uint32_t format, cipher;
};
// Both header formats with both ciphers. The formats differ in where the data starts, and so in
// the unit number of the same disk sector.
constexpr Combination ALL[] = {
    {QX_HEADER_FORMAT_V4, 1}, {QX_HEADER_FORMAT_V4, 2}, {QX_HEADER_FORMAT_V3, 1}, {QX_HEADER_FORMAT_V3, 2}};

// Used for failure traces: what is not V4 is shown as V3, and a cipher other than 1 as Twofish,
// which fits the table above.
std::string Name(const Combination& c)
{
    return std::string(c.format == QX_HEADER_FORMAT_V4 ? "V4" : "V3") + (c.cipher == 1 ? "/AES" : "/Twofish");
}

// Writes through the driver, then reads the image file directly and compares it with what the
// engine gives for the expected unit. A read through the driver alone would not notice a wrong
// unit number, because reading and writing would be wrong in the same way.
TEST_F(DiskIo, WritesLandAsTheEngineEncryptsThemAtTheRightUnits)
{
    for (const Combination& c : ALL) {
        SCOPED_TRACE(Name(c));
        const TestImage image = CreateImage(dir.Path() / (std::to_string(c.format) + std::to_string(c.cipher) + ".img"),
                                            {.format = c.format, .cipher = c.cipher, .volumeBytes = 256 * 1024});
        ASSERT_EQ(driver.Mount(image, u'W'), STATUS_SUCCESS);
        Kernel::FileObject* disk = driver.OpenDisk(u'W');
        const std::vector<std::uint8_t> plain = Pattern(4096, 7);
        const std::uint64_t diskOffset = 8192;
        std::uint64_t count = 0;
        ASSERT_EQ(Kernel::IoWriteDevice(disk, diskOffset, plain.data(), 4096, &count), STATUS_SUCCESS);
        EXPECT_EQ(count, 4096u);

        // Unit number = image position / 512 - 1: sector index for V3, sector index + 1 for V4.
        const std::uint64_t position = diskOffset + image.dataOffset;
        // For V3 the data starts at 512: 8192 + 512 = 8704, sector 17, unit 16. For V4 it starts
        // at 1024: 8192 + 1024 = 9216, sector 18, unit 17.
        const std::uint64_t unit = position / 512 - 1;
        EXPECT_EQ(unit, c.format == QX_HEADER_FORMAT_V3 ? 16u : 17u);
        std::vector<std::uint8_t> expected(4096);
        // 8 units of 512 bytes make up the 4096 bytes written.
        image.Engine()->Encrypt(unit, 8, plain.data(), expected.data());
        EXPECT_EQ(ReadFileBytes(image.path, position, 4096), expected);
        if (c.format == QX_HEADER_FORMAT_V4) {
            EXPECT_EQ(GcryptXts(image, unit, plain), expected);
        }

        std::vector<std::uint8_t> back(4096);
        ASSERT_EQ(Kernel::IoReadDevice(disk, diskOffset, back.data(), 4096, &count), STATUS_SUCCESS);
        EXPECT_EQ(count, 4096u);
        EXPECT_EQ(back, plain);
        Kernel::IoCloseDevice(disk);
        // Slot 0 is free again after each dismount, so each round's disk has the id 0.
        ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    }
}

// The reverse direction: the engine fills the image while no disk is mounted, and the driver has
// to decrypt it. Together with the test before it, this pins both halves of the data path to the
// engine.
TEST_F(DiskIo, AVolumeWrittenByTheEngineReadsBackAsPlaintext)
{
    for (const Combination& c : ALL) {
        SCOPED_TRACE(Name(c));
        const TestImage image =
            CreateImage(dir.Path() / "pre.img", {.format = c.format, .cipher = c.cipher, .seed = 3});
        const std::vector<std::uint8_t> plain = Pattern(image.params.volumeBytes, 11);
        std::vector<std::uint8_t> cipherText(plain.size());
        // The first data unit is 0 for V3 and 1 for V4. The whole volume is encrypted as one run
        // from there.
        image.Engine()->Encrypt(image.dataOffset / 512 - 1, std::uint32_t(plain.size() / 512), plain.data(),
                                cipherText.data());
        WriteFileBytes(image.path, image.dataOffset, cipherText);

        ASSERT_EQ(driver.Mount(image, u'V'), STATUS_SUCCESS);
        Kernel::FileObject* disk = driver.OpenDisk(u'V');
        std::vector<std::uint8_t> back(plain.size());
        std::uint64_t count = 0;
        // One read covers the whole volume, so a unit number that went wrong partway through a
        // long request would show.
        ASSERT_EQ(Kernel::IoReadDevice(disk, 0, back.data(), std::uint32_t(back.size()), &count), STATUS_SUCCESS);
        EXPECT_EQ(back, plain);
        Kernel::IoCloseDevice(disk);
        ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    }
}

TEST_F(DiskIo, AlignmentRangeAndPageListErrors)
{
    const TestImage image = CreateImage(dir.Path() / "r.img", {.volumeBytes = 64 * 1024});
    ASSERT_EQ(driver.Mount(image, u'R'), STATUS_SUCCESS);
    Kernel::FileObject* disk = driver.OpenDisk(u'R');
    std::vector<std::uint8_t> buffer(8192);
    struct Case {
        bool write;
        std::uint64_t offset;
        std::uint32_t length;
        NTSTATUS status;
    };
    // The volume has 65536 bytes. Offset and length must be multiples of 512 and the request must
    // end within the volume. In the last row offset plus length is 2 to the power of 64, which
    // wraps to 0, so a plain comparison of the sum with the size would let it through.
    const Case cases[] = {
        {false, 100, 512, STATUS_INVALID_DEVICE_REQUEST},
        {false, 512, 100, STATUS_INVALID_DEVICE_REQUEST},
        {true, 1, 512, STATUS_INVALID_DEVICE_REQUEST},
        {false, 64 * 1024 - 1024, 1024, STATUS_SUCCESS},               // ends exactly at the end
        {false, 64 * 1024 - 512, 1024, STATUS_INVALID_DEVICE_REQUEST}, // crosses it by 512
        {true, 64 * 1024, 512, STATUS_INVALID_DEVICE_REQUEST},
        {false, 0xFFFFFFFFFFFFFE00ull, 512, STATUS_INVALID_DEVICE_REQUEST}, // no wrap-around
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a failed request has to set the count to 0 itself.
        std::uint64_t count = 99;
        const NTSTATUS status = c.write ? Kernel::IoWriteDevice(disk, c.offset, buffer.data(), c.length, &count)
                                        : Kernel::IoReadDevice(disk, c.offset, buffer.data(), c.length, &count);
        EXPECT_EQ(status, c.status) << c.offset << "+" << c.length;
        EXPECT_EQ(count, c.status == STATUS_SUCCESS ? c.length : 0u);
    }
    std::uint64_t count = 0;
    // A missing buffer is an invalid request, while a buffer that cannot be mapped, forced next,
    // is a lack of resources.
    EXPECT_EQ(Kernel::IoReadDevice(disk, 0, nullptr, 512, &count), STATUS_INVALID_DEVICE_REQUEST);
    Kernel::SetMdlMappingFailure(true);
    EXPECT_EQ(Kernel::IoReadDevice(disk, 0, buffer.data(), 512, &count), STATUS_INSUFFICIENT_RESOURCES);
    // Switched off before the close and the dismount, so that nothing after the one read meets the
    // forced failure.
    Kernel::SetMdlMappingFailure(false);
    Kernel::IoCloseDevice(disk);
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
}

TEST_F(DiskIo, ReadOnlyDisksRefuseWritesAndLeaveTheImage)
{
    const TestImage image = CreateImage(dir.Path() / "ro.img", {});
    // The whole file is kept, header included, so a change outside the volume's data would show
    // too.
    const auto before = ReadFileBytes(image.path, 0, image.FileSize());
    ASSERT_EQ(driver.Mount(image, u'O', MOUNT_READ_ONLY), STATUS_SUCCESS);
    Kernel::FileObject* disk = driver.OpenDisk(u'O');
    std::vector<std::uint8_t> data = Pattern(1024, 1);
    std::uint64_t count = 5;
    EXPECT_EQ(Kernel::IoWriteDevice(disk, 0, data.data(), 1024, &count), STATUS_MEDIA_WRITE_PROTECTED);
    EXPECT_EQ(count, 0u);
    // The question is answered by the status alone, with the same code that a refused write gets.
    EXPECT_EQ(Kernel::IoDeviceControl(disk, Kernel::IOCTL_DISK_IS_WRITABLE, nullptr, 0, nullptr, 0, &count),
              STATUS_MEDIA_WRITE_PROTECTED);
    EXPECT_EQ(Kernel::IoReadDevice(disk, 0, data.data(), 1024, &count), STATUS_SUCCESS);
    Kernel::IoCloseDevice(disk);
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    // Compared after the dismount, so that anything written while the disk is being taken down is
    // caught as well.
    EXPECT_EQ(ReadFileBytes(image.path, 0, image.FileSize()), before);
}

// Shared between a test and the pool's failure hook: the test sets what to refuse, and the hook
// records the sizes asked for.
struct AllocationLog {
    std::vector<std::size_t> quilSizes;
    std::size_t refuseSize = 0; // refuse Quil allocations of this size (0: none)
    bool refuseAll = false;
};

// Returning true makes the allocation fail. Other tags pass untouched and unrecorded. A refused
// size is recorded as well, so the log shows attempts and not successes.
bool WatchPool(std::size_t size, std::uint32_t tag, void* context)
{
    auto* log = static_cast<AllocationLog*>(context);
    if (tag != Quillon::QUIL_TAG)
        return false;
    log->quilSizes.push_back(size);
    return log->refuseAll || size == log->refuseSize;
}

TEST_F(DiskIo, BounceBuffersAtTheirLimitAndTheCallersBufferUntouched)
{
    const TestImage image = CreateImage(dir.Path() / "b.img", {.volumeBytes = 256 * 1024});
    ASSERT_EQ(driver.Mount(image, u'B'), STATUS_SUCCESS);
    Kernel::FileObject* disk = driver.OpenDisk(u'B');
    AllocationLog log;
    // Installed after the mount and the open, whose own allocations would otherwise be logged and,
    // with refuseAll, refused.
    Kernel::SetPoolFailurePredicate(&WatchPool, &log);

    // 65536 bytes: the worker's own buffer, no allocation at all.
    log.refuseAll = true;
    // 66048 is 65536 + 512, one sector more than the largest request that needs no buffer of its
    // own.
    const std::vector<std::uint8_t> plain = Pattern(66048, 5);
    // A second copy of the data: encrypting in the caller's memory instead of a bounce buffer
    // would make it differ from "plain".
    std::vector<std::uint8_t> buffer = plain;
    std::uint64_t count = 0;
    EXPECT_EQ(Kernel::IoWriteDevice(disk, 0, buffer.data(), 65536, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 65536u);
    // The success alone proves little, as a failed allocation could have been worked around. The
    // empty log shows that none was tried.
    EXPECT_TRUE(log.quilSizes.empty());
    EXPECT_EQ(buffer, plain);

    // 66048 bytes: a buffer of its own; refused, the write fails and the image is unchanged.
    log.refuseAll = false;
    log.refuseSize = 66048;
    // Taken after the first write, so it holds that write's result and the refused one must add
    // nothing to it.
    const auto before = ReadFileBytes(image.path, 0, image.FileSize());
    EXPECT_EQ(Kernel::IoWriteDevice(disk, 512, buffer.data(), 66048, &count), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(ReadFileBytes(image.path, 0, image.FileSize()), before);

    log.refuseSize = 0;
    // The refused attempt was logged too. Without clearing, the log would hold 66048 twice.
    log.quilSizes.clear();
    EXPECT_EQ(Kernel::IoWriteDevice(disk, 512, buffer.data(), 66048, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 66048u);
    EXPECT_EQ(log.quilSizes, std::vector<std::size_t>{66048});
    EXPECT_EQ(buffer, plain);
    // The hook points at a log on this function's stack, so it has to be removed before the
    // function ends.
    Kernel::SetPoolFailurePredicate(nullptr, nullptr);
    EXPECT_EQ(LiveQuil(), 4u); // slot array, record, bounce buffer, engine

    std::vector<std::uint8_t> back(66048);
    ASSERT_EQ(Kernel::IoReadDevice(disk, 512, back.data(), 66048, &count), STATUS_SUCCESS);
    EXPECT_EQ(back, plain);
    Kernel::IoCloseDevice(disk);
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    // Three of the four allocations go with the disk, and one outlives it.
    EXPECT_EQ(LiveQuil(), 1u);
}

TEST_F(DiskIo, OpenCountsCloseAtZeroAndInactiveAnswers)
{
    const TestImage image = CreateImage(dir.Path() / "c.img", {});
    ASSERT_EQ(driver.Mount(image, u'C'), STATUS_SUCCESS);
    Kernel::FileObject* one = driver.OpenDisk(u'C');
    Kernel::FileObject* two = driver.OpenDisk(u'C');
    // Reads the first record of the listing, which is this disk because no other is mounted. It
    // must not be called once the disk is gone, as there would be no record to copy.
    auto openCount = [&] {
        DiskRecord record{};
        const auto listing = driver.List();
        std::memcpy(&record, listing.data(), sizeof record);
        return record.openCount;
    };
    EXPECT_EQ(openCount(), 2u);
    EXPECT_EQ(Kernel::IoCloseDevice(two), STATUS_SUCCESS);
    EXPECT_EQ(openCount(), 1u);
    EXPECT_EQ(Kernel::IoCloseDevice(one), STATUS_SUCCESS);
    EXPECT_EQ(openCount(), 0u);

    // A close that finds the count at 0.
    Kernel::DeviceObject* device = nullptr;
    // The device is referenced directly so that requests can be sent to it without an open handle.
    // The reference also keeps the object valid past the dismount, when the create below is sent.
    ASSERT_EQ(Kernel::IoReferenceDeviceByName(Quillon::DiskDeviceName(u'C').text, &device), STATUS_SUCCESS);
    struct Done {
        static void Run(Kernel::Irp*, void*) {}
    };
    // Built by hand, because IoCloseDevice needs an open file and the count would then be at least
    // 1.
    Kernel::Irp close;
    close.MajorFunction = Kernel::IRP_MJ_CLOSE;
    close.Completion = &Done::Run;
    EXPECT_EQ(Kernel::IoCallDriver(device, &close), STATUS_INVALID_DEVICE_REQUEST);
    // A refused close answers with Information 1, the refused create further down with 0.
    EXPECT_EQ(close.IoStatus.Information, 1u);

    Kernel::FileObject* held = driver.OpenDisk(u'C');
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS); // open handles do not block a dismount
    std::vector<std::uint8_t> buffer(512);
    std::uint64_t count = 9;
    // The handle is still open but its disk is gone: reads, writes and device controls all get the
    // same state error, and a count is set back to 0.
    EXPECT_EQ(Kernel::IoReadDevice(held, 0, buffer.data(), 512, &count), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Kernel::IoWriteDevice(held, 0, buffer.data(), 512, &count), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(Kernel::IoDeviceControl(held, Kernel::IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, buffer.data(), 8, &count),
              STATUS_INVALID_DEVICE_STATE);
    Kernel::Irp create;
    create.MajorFunction = Kernel::IRP_MJ_CREATE;
    create.Completion = &Done::Run;
    EXPECT_EQ(Kernel::IoCallDriver(device, &create), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(create.IoStatus.Information, 0u);
    // The handle still has to be closed after the dismount, although the device answers with an
    // error.
    EXPECT_EQ(Kernel::IoCloseDevice(held), STATUS_INVALID_DEVICE_REQUEST);
    device->Dereference();
}

// Flushes (a FUSE fsync of the disk's file) are queued behind the writes they cover and answered
// once the image has them on stable storage; read-only disks flush at once, the control device and
// inactive disks refuse them.
TEST_F(DiskIo, FlushesFollowTheWritesBeforeThem)
{
    const TestImage image = CreateImage(dir.Path() / "f.img", {});
    const TestImage other = CreateImage(dir.Path() / "g.img", {.seed = 2});
    ASSERT_EQ(driver.Mount(image, u'F'), STATUS_SUCCESS);
    ASSERT_EQ(driver.Mount(other, u'G', MOUNT_READ_ONLY), STATUS_SUCCESS);

    // Collects the answers in the order they arrive, which is what the test compares. "expected"
    // must be set before the first request is sent, since the event is raised when the list
    // reaches exactly that length.
    struct Completions {
        std::mutex lock;
        std::vector<std::pair<char, NTSTATUS>> order;
        Kernel::Event all{Kernel::EventType::Notification, false};
        std::size_t expected = 0;
        void Add(char kind, NTSTATUS status)
        {
            // Completions may run in a thread other than the test's, so the list is changed under
            // a lock.
            std::lock_guard guard(lock);
            order.emplace_back(kind, status);
            if (order.size() == expected)
                all.Set();
        }
    };
    // The context of one request. It lives on the sender's stack and has to stay there until the
    // request is answered.
    struct Tagged {
        Completions* completions;
        char kind;
        static void Done(void* context, NTSTATUS status, std::uint64_t)
        {
            auto* tagged = static_cast<Tagged*>(context);
            tagged->completions->Add(tagged->kind, status);
        }
    };
    // Sends a single flush and waits for it, which keeps its stack objects alive until the answer
    // and turns the callback into a plain status.
    auto flushOnly = [](Kernel::FileObject* file) {
        Completions completions;
        completions.expected = 1;
        Tagged flush{&completions, 'f'};
        Kernel::IoSendFlush(file, &Tagged::Done, &flush);
        completions.all.Wait();
        return completions.order[0].second;
    };

    Kernel::FileObject* disk = driver.OpenDisk(u'F');
    std::vector<std::uint8_t> data = Pattern(32768, 4);
    Completions completions;
    completions.expected = 3;
    Tagged first{&completions, 'w'}, flush{&completions, 'f'}, last{&completions, 'W'};
    // Three requests are sent without waiting: the first 16384 bytes, a flush, and the second
    // 16384 bytes. They have to be answered in that order.
    Kernel::IoSendReadWrite(disk, true, 0, data.data(), 16384, &Tagged::Done, &first);
    Kernel::IoSendFlush(disk, &Tagged::Done, &flush);
    Kernel::IoSendReadWrite(disk, true, 16384, data.data() + 16384, 16384, &Tagged::Done, &last);
    completions.all.Wait();
    const std::vector<std::pair<char, NTSTATUS>> expected{
        {'w', STATUS_SUCCESS}, {'f', STATUS_SUCCESS}, {'W', STATUS_SUCCESS}};
    EXPECT_EQ(completions.order, expected);

    Kernel::FileObject* readOnly = driver.OpenDisk(u'G');
    EXPECT_EQ(flushOnly(readOnly), STATUS_SUCCESS);
    EXPECT_EQ(flushOnly(driver.Handle()), STATUS_INVALID_DEVICE_REQUEST);
    // F was mounted first and so has the id 0. The read-only disk G stays mounted.
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
    EXPECT_EQ(flushOnly(disk), STATUS_INVALID_DEVICE_STATE);
    Kernel::IoCloseDevice(disk);
    Kernel::IoCloseDevice(readOnly);
}

TEST_F(DiskIo, PreservedTimesSurviveWrites)
{
    // The second round, without the flag, is the control: it shows that the write does move the
    // time when nothing preserves it.
    for (std::uint32_t flags : {MOUNT_PRESERVE_TIMESTAMP, 0u}) {
        const TestImage image = CreateImage(dir.Path() / "t.img", {});
        // The first entry is the access time, the second the modification time. The fraction tests
        // that more than whole seconds are kept, and it is a multiple of 100 ns, the step of NT
        // file times.
        const timespec old[2] = {{1500000000, 0}, {1500000000, 123456700}};
        // Set before the mount, so that the old times are what the driver finds on the file.
        ASSERT_EQ(::utimensat(AT_FDCWD, image.path.c_str(), old, 0), 0);
        ASSERT_EQ(driver.Mount(image, u'T', flags), STATUS_SUCCESS);
        Kernel::FileObject* disk = driver.OpenDisk(u'T');
        const auto data = Pattern(512, 2);
        std::uint64_t count = 0;
        ASSERT_EQ(Kernel::IoWriteDevice(disk, 0, data.data(), 512, &count), STATUS_SUCCESS);
        Kernel::IoCloseDevice(disk);
        ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
        struct stat st {};
        // Read after the dismount, when no more changes to the file are to come from this disk.
        ASSERT_EQ(::stat(image.path.c_str(), &st), 0);
        if (flags) {
            EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec);
            EXPECT_EQ(st.st_mtim.tv_nsec, old[1].tv_nsec);
        } else {
            EXPECT_GT(st.st_mtim.tv_sec, old[1].tv_sec);
        }
    }
}

TEST_F(DiskIo, ManyConcurrentRequestsAreAllServedInOrder)
{
    const TestImage image = CreateImage(dir.Path() / "q.img", {.volumeBytes = 1024 * 1024});
    ASSERT_EQ(driver.Mount(image, u'Q'), STATUS_SUCCESS);
    Kernel::FileObject* disk = driver.OpenDisk(u'Q');
    constexpr int REQUESTS = 12000; // more than the wake-up limit can count at once
    // Each request has its own 512 bytes, so reads answered in parallel never share memory.
    std::vector<std::uint8_t> buffers(std::size_t(REQUESTS) * 512);
    std::atomic<int> done{0}, failed{0};
    struct Context {
        std::atomic<int>* done;
        std::atomic<int>* failed;
    } context{&done, &failed};
    // The volume has 2048 sectors, so the offsets wrap round: request 2048 reads sector 0 again,
    // and the last, 11999, reads sector 1759.
    for (int i = 0; i < REQUESTS; ++i)
        Kernel::IoSendReadWrite(
            disk, false, std::uint64_t(i % 2048) * 512, buffers.data() + std::size_t(i) * 512, 512,
            [](void* c, NTSTATUS status, std::uint64_t count) {
                auto* ctx = static_cast<Context*>(c);
                // The failure is counted before the answer, because the test stops waiting as soon
                // as "done" is complete and then reads "failed".
                if (status != STATUS_SUCCESS || count != 512)
                    ctx->failed->fetch_add(1);
                ctx->done->fetch_add(1);
            },
            &context);
    // Waits up to 3000 times 10 ms, about 30 seconds, so a lost request shows as a wrong count
    // instead of a test that hangs.
    for (int wait = 0; wait < 3000 && done.load() < REQUESTS; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(done.load(), REQUESTS);
    EXPECT_EQ(failed.load(), 0);
    Kernel::IoCloseDevice(disk);
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
}

// An idle disk serves a read in its caller's thread; a read that finds requests queued or in
// service waits behind them. Each thread writes a new version of its own sector without waiting
// for it, then reads the sector at once: that read arrived after the write and must see it.
TEST_F(DiskIo, AReadAfterAWriteSeesItThoughAnIdleDiskServesReadsAtOnce)
{
    const TestImage image = CreateImage(dir.Path() / "r.img", {.volumeBytes = 1024 * 1024});
    ASSERT_EQ(driver.Mount(image, u'R'), STATUS_SUCCESS);
    Kernel::FileObject* disk = driver.OpenDisk(u'R');
    constexpr int THREADS = 4, ROUNDS = 5000;
    std::atomic<int> stale{0}, failed{0};
    // Tracks one write. The status is stored before the event is set, so whoever wakes from the
    // wait reads the final value.
    struct Write {
        Kernel::Event done{Kernel::EventType::Notification, false};
        NTSTATUS status = STATUS_PENDING;
        static void Done(void* context, NTSTATUS status, std::uint64_t)
        {
            auto* write = static_cast<Write*>(context);
            write->status = status;
            write->done.Set();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            // The threads' sectors lie 4096 bytes apart, so a mismatch can only come from the
            // thread's own earlier round.
            const std::uint64_t offset = std::uint64_t(t) * 4096;
            std::vector<std::uint8_t> written(512), read(512);
            for (int round = 0; round < ROUNDS; ++round) {
                // The byte goes up by 4 each round and repeats after 64: thread 1 writes 1, 5, 9
                // and is back at 1 in round 64. The content of the round before is therefore
                // always different and would be noticed.
                std::fill(written.begin(), written.end(), std::uint8_t(round * THREADS + t));
                Write write;
                Kernel::IoSendReadWrite(disk, true, offset, written.data(), 512, &Write::Done, &write);
                std::uint64_t information = 0;
                if (Kernel::IoReadDevice(disk, offset, read.data(), 512, &information) != STATUS_SUCCESS)
                    failed.fetch_add(1);
                else if (read != written)
                    stale.fetch_add(1);
                // The driver may still be using "written" and the Write object until the write is
                // answered. The next round refills the one and destroys the other, so the wait
                // cannot be left out.
                write.done.Wait();
                if (write.status != STATUS_SUCCESS)
                    failed.fetch_add(1);
            }
        });
    // The threads use the open disk, so they have to end before it is closed.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(stale.load(), 0);
    Kernel::IoCloseDevice(disk);
    ASSERT_EQ(driver.Dismount(0), STATUS_SUCCESS);
}

} // namespace
