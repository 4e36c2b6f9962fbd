/*
 * Pins down what CreateImage writes: a sealed 512-byte header, then a cipher stream over the next
 * block or the whole file, plus the file length, the progress reports and the failures.
 * SequenceGenerator hands out predictable bytes, so the tests know the key and counter the
 * creation drew and compute the expected fill independently with OpenSSL. The fixture's Create
 * returns the file, the reports and the generator of one run together. Creating over an existing
 * file is refused, so a test that creates twice at one path removes the image in between. The
 * failure tests use a file size limit or a small file system and check that no partial file stays
 * behind.
 */
#include "manager/core/ImageCreation.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/resource.h>

#include "crypto/ImageHeader.h"
#include "platform/system/WinApiException.h"
#include "testing/FileText.h"
#include "testing/SmallFileSystem.h"
#include "testing/TempFolder.h"
#include "testing/TestRandom.h"

using ManagerTest::ReadFile;
using ManagerTest::SequenceGenerator;
using ManagerTest::SmallFileSystem;
using ManagerTest::WriteFile;
using QuillonTest::TempFolder;

namespace {

const std::uint8_t PASSWORD[] = "correct horse";
// The array includes the terminating zero of the literal, which is not part of the password: 14
// bytes, length 13.
constexpr std::uint32_t PASSWORD_LENGTH = sizeof PASSWORD - 1;

// The fill the creation must write from offset 512 on, computed with OpenSSL: block k is
// E_K(counter after k increments of its first 8 bytes as a little-endian 64-bit number).
std::string ExpectedFill(const std::uint8_t key[32], const std::uint8_t startCounter[16], std::size_t blocks)
{
    std::string out(blocks * 16, '\0');
    std::uint8_t counter[16];
    std::memcpy(counter, startCounter, 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr);
    // The input is whole 16-byte blocks and the final call is never made, so no padding is wanted:
    // one update gives exactly one block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (std::size_t k = 0; k < blocks; ++k) {
        int n = 0;
        // Encryption comes before the increment, so block 0 uses the start counter itself.
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[k * 16]), &n, counter, 16);
        // Just the first 8 bytes count; a wrap would not carry into the upper half. The copy reads
        // them in host order, which matches the little-endian rule on a little-endian machine.
        // With the test counter 32, 33, 34 and so on, block 1 starts with 33 and the other bytes
        // are unchanged.
        std::uint64_t low;
        std::memcpy(&low, counter, 8);
        ++low;
        std::memcpy(counter, &low, 8);
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Holds the outcome of one run. The generator is kept because its list of requests shows how much
// random data was drawn and in what order.
struct Created {
    std::string file;
    std::vector<double> reports;
    SequenceGenerator generator;
};

class CreateImageTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::filesystem::path image = folder / "new.img";

    // Creates with a generator that hands out 0, 1, 2, ...: the header takes bytes 0..511, the
    // fill key the next 32 and the counter the next 16.
    std::unique_ptr<Created> Create(std::uint64_t size, bool fillAll, std::int32_t cipher = 1,
                                    std::function<bool(double)> answer = nullptr)
    {
        auto result = std::make_unique<Created>();
        // The report is recorded before the answer is given, so a cancelling answer still leaves
        // its report in the list. Without an answer function the creation always goes on.
        CreateImage(result->generator, image, size, cipher, PASSWORD, PASSWORD_LENGTH, fillAll, [&](double f) {
            result->reports.push_back(f);
            return answer ? answer(f) : true;
        });
        // Reached when CreateImage returns, which includes a cancelled run; if it throws, the
        // caller gets no Created at all.
        result->file = ReadFile(image);
        return result;
    }

    static void KeyAndCounter(std::uint8_t key[32], std::uint8_t counter[16])
    {
        // The sequence wraps at 256, so stream positions 512 to 543 give the key bytes 0 to 31,
        // and positions 544 to 559 give the counter bytes 32 to 47.
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<std::uint8_t>(512 + i);
        for (int i = 0; i < 16; ++i)
            counter[i] = static_cast<std::uint8_t>(544 + i);
    }
};

TEST_F(CreateImageTest, FileLengthsOfTheEdgeCases)
{
    struct Case {
        std::uint64_t size;
        std::uint64_t length;
    };
    // The data size is cut down to whole 512-byte sectors and 1024 bytes are added: 1000 becomes
    // 512 + 1024 = 1536, and 0 still gives 1024. The last case lands exactly on 4 MiB.
    for (const Case c : {Case{1 << 20, 1049600}, Case{1000, 1536}, Case{0, 1024}, Case{8 << 20, (8 << 20) + 1024},
                         Case{(4 << 20) - 1024, 4 << 20}}) {
        for (bool fillAll : {false, true}) {
            SCOPED_TRACE(std::to_string(c.size) + (fillAll ? " full" : " quick"));
            std::filesystem::remove(image);
            EXPECT_EQ(ImageFileLength(c.size), c.length);
            const auto created = Create(c.size, fillAll);
            ASSERT_EQ(created->file.size(), c.length);
            // Header material, fill key and counter are drawn in this order, whatever the size or
            // kind of fill. KeyAndCounter depends on it.
            EXPECT_EQ(created->generator.requests, (std::vector<std::size_t>{512, 32, 16}));
        }
    }
}

TEST_F(CreateImageTest, FullFillIsTheCounterStreamAndTheHeaderOpens)
{
    // 8 MiB: three windows, the last one 1024 bytes long.
    const std::uint64_t size = 8 << 20;
    const auto created = Create(size, true, 2);
    std::uint8_t key[32], counter[16];
    KeyAndCounter(key, counter);
    // The fill starts right behind the header: (8389632 - 512) / 16 = 524320 blocks.
    const std::size_t blocks = (created->file.size() - 512) / 16;
    // Comparing to a bool keeps megabytes of binary data out of the failure message.
    EXPECT_TRUE(created->file.compare(512, std::string::npos, ExpectedFill(key, counter, blocks)) == 0);

    std::uint8_t header[512];
    // UnlockHeader decrypts in place, so it works on a copy. Afterwards the buffer holds the
    // plaintext from which the fields below are read.
    std::memcpy(header, created->file.data(), 512);
    Tessel::HeaderUnlockResult result{};
    ASSERT_TRUE(Tessel::UnlockHeader(header, PASSWORD, PASSWORD_LENGTH, result));
    EXPECT_EQ(result.format, Tessel::HEADER_FORMAT_V4);
    EXPECT_EQ(result.cipher, Tessel::CIPHER_TWOFISH256);
    std::uint64_t dataOffset = 0;
    std::uint32_t unitSize = 0;
    std::memcpy(&dataOffset, header + offsetof(Tessel::HeaderV4Layout, dataOffset), 8);
    std::memcpy(&unitSize, header + offsetof(Tessel::HeaderV4Layout, unitSize), 4);
    EXPECT_EQ(dataOffset, 1024u);
    EXPECT_EQ(unitSize, 512u);
    // The header material is the generator's first 512 bytes (salt in the clear).
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(header[i], i);
    // A fresh copy of the encrypted bytes is needed, since the first buffer is already decrypted.
    // Dropping the last character of the password must be enough to fail.
    std::uint8_t wrong[512];
    std::memcpy(wrong, created->file.data(), 512);
    EXPECT_FALSE(Tessel::UnlockHeader(wrong, PASSWORD, PASSWORD_LENGTH - 1, result));
}

TEST_F(CreateImageTest, QuickFormatWritesOnlyTheSecondBlock)
{
    const auto created = Create(1 << 20, false);
    std::uint8_t key[32], counter[16];
    KeyAndCounter(key, counter);
    // 32 blocks of 16 bytes fill offsets 512 to 1023, the block between the header and the data.
    EXPECT_TRUE(created->file.compare(512, 512, ExpectedFill(key, counter, 32)) == 0);
    // The data area reads as zeros because the file was extended to its full length without being
    // written there.
    EXPECT_EQ(created->file.find_first_not_of('\0', 1024), std::string::npos);
    EXPECT_TRUE(created->reports.empty());
}

TEST_F(CreateImageTest, ReportsEvery257Blocks)
{
    const auto created = Create(1 << 20, true);
    const double e = 1049600.0;
    // The fill has (1049600 - 512) / 16 = 65568 blocks, and 255 * 257 = 65535 of them fall into
    // full report steps. The last 33 blocks bring no report.
    ASSERT_EQ(created->reports.size(), 255u);
    // A report is the file offset reached, header included, divided by the file length: here 4624
    // / 1049600. The last one is 1049072 / 1049600, so a caller must not wait for a report of
    // exactly 1.
    EXPECT_EQ(created->reports.front(), (512 + 257 * 16) / e);
    for (std::size_t i = 0; i < created->reports.size(); ++i)
        EXPECT_EQ(created->reports[i], (512 + 257 * 16 * static_cast<double>(i + 1)) / e);
}

TEST_F(CreateImageTest, CancelAfterTheFirstReportKeepsWhatWasWritten)
{
    const auto created = Create(1 << 20, true, 1, [](double) { return false; });
    // Returning false stops the fill at once, without an exception and without removing the file.
    ASSERT_EQ(created->reports.size(), 1u);
    // The length is set before the fill starts, so even a cancelled image has its full size.
    ASSERT_EQ(created->file.size(), 1049600u);
    std::uint8_t key[32], counter[16];
    KeyAndCounter(key, counter);
    // 512 + 4112 = 4624: the blocks covered by the first report are on disk, and everything after
    // them still reads as zeros.
    const std::size_t written = 512 + 257 * 16;
    EXPECT_TRUE(created->file.compare(512, written - 512, ExpectedFill(key, counter, 257)) == 0);
    EXPECT_EQ(created->file.find_first_not_of('\0', written), std::string::npos);
}

TEST_F(CreateImageTest, TwoImagesDifferInHeaderAndFill)
{
    const auto first = Create(64 << 10, true);
    const std::string a = first->file;
    std::filesystem::remove(image);
    // A different start value stands in for different random data. The password, size and cipher
    // are the same, so any difference comes from the generator.
    SequenceGenerator other(77);
    CreateImage(other, image, 64 << 10, 1, PASSWORD, PASSWORD_LENGTH, true, [](double) { return true; });
    const std::string b = ReadFile(image);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a.compare(0, 512, b, 0, 512), 0);
    EXPECT_NE(a.compare(512, std::string::npos, b, 512, std::string::npos), 0);
}

TEST_F(CreateImageTest, RefusalsLeaveNothingBehindOrUntouched)
{
    WriteFile(image, "precious");
    try {
        Create(1 << 20, true);
        ADD_FAILURE() << "created over an existing file";
    } catch (const winapi_exception& e) {
        EXPECT_EQ(e.message(), "CreateImage: unable to create image file");
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(EEXIST));
    }
    EXPECT_EQ(ReadFile(image), "precious");

    // No header: a bad cipher or a generator that gives nothing; no file is made.
    const auto fresh = folder / "none.img";
    ManagerTest::ScriptedGenerator empty({});
    SequenceGenerator sequence;
    // One fault per pair: an empty generator with a valid cipher, then a working generator with
    // cipher 3. Either way the header cannot be built, and that has to be found out before the
    // file is created.
    for (auto [generator, cipher] : {std::pair<Tessel::IRandomGenerator*, int>{&empty, 1}, {&sequence, 3}}) {
        EXPECT_THROW(CreateImage(*generator, fresh, 1 << 20, cipher, PASSWORD, PASSWORD_LENGTH, true,
                                 [](double) { return true; }),
                     std::invalid_argument);
        EXPECT_FALSE(std::filesystem::exists(fresh));
    }

    // A volume without room for the file (here: a file size limit) fails before anything is
    // written, and the file this creation made goes again.
    const auto big = folder / "big.img";
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // The file would need 2 MiB + 1024 bytes, so setting its length already exceeds the 1 MiB
    // limit. With SIGXFSZ ignored this arrives as EFBIG.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        SequenceGenerator g;
        CreateImage(g, big, 2 << 20, 1, PASSWORD, PASSWORD_LENGTH, true, [](double) { return true; });
        ADD_FAILURE() << "no room, yet created";
    } catch (const winapi_exception& e) {
        EXPECT_EQ(e.message(), "CreateImage: unable to set file size");
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(EFBIG));
    }
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(std::filesystem::exists(big));

    try {
        SequenceGenerator g;
        // Missing parent folders are not created; the open fails with ENOENT.
        CreateImage(g, folder / "missing/dir/x.img", 1024, 1, PASSWORD, PASSWORD_LENGTH, true,
                    [](double) { return true; });
        ADD_FAILURE();
    } catch (const winapi_exception& e) {
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ENOENT));
    }
}

// Where the file system has no room: a full fill that cannot fit is refused before anything is
// written and leaves no file; a quick format is made sparse (its caller warns); a file system
// that cannot reserve blocks and runs out of room during the fill (ext2: the free space fits the
// data but not the indirect blocks it needs) fails a write instead of faulting, and every failure
// gives the space back.
TEST(CreateImageSpace, NoRoomNeverLeavesAFileOrFaults)
{
    struct Case {
        const char* name;
        SmallFileSystem::Kind kind;
        bool fillAll;
        std::int64_t sizeBeyondFree; // the data area's size: the free space plus this
        const char* error;           // nullptr: created
    };
    const Case cases[] = {
        {"ext2, full fill of all the free space", SmallFileSystem::Kind::Ext2, true, -1024,
         "CreateImage: unable to write image file"},
        {"tmpfs, full fill", SmallFileSystem::Kind::Tmpfs, true, 8 << 20, "CreateImage: unable to set file size"},
        {"tmpfs, quick", SmallFileSystem::Kind::Tmpfs, false, 8 << 20, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own 8 MiB file system, so the free space measured below is not
        // affected by an earlier case.
        SmallFileSystem fs(c.kind, 8 << 20);
        if (!fs.SkipReason().empty())
            GTEST_SKIP() << fs.SkipReason();
        const std::uint64_t free = fs.Free();
        // A negative offset wraps in the unsigned conversion and the sum wraps back, giving free -
        // 1024. With the 1024 bytes CreateImage adds, the ext2 file is as long as the whole free
        // space.
        const std::uint64_t size = free + static_cast<std::uint64_t>(c.sizeBeyondFree);
        const auto image = fs / "new.img";
        SequenceGenerator generator;
        try {
            CreateImage(generator, image, size, 1, PASSWORD, PASSWORD_LENGTH, c.fillAll, [](double) { return true; });
            EXPECT_EQ(c.error, nullptr) << "created";
        } catch (const winapi_exception& e) {
            // Must end the test when no error was expected, because the comparison below would
            // otherwise use a null text.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(e.message(), c.error);
            EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ENOSPC));
        }
        if (c.error) {
            EXPECT_FALSE(std::filesystem::exists(image));
            // Equal free space shows that the blocks were released, not just the name removed.
            EXPECT_EQ(fs.Free(), free);
        } else {
            // The length is larger than the file system's free space, which works because the
            // unwritten part takes no blocks.
            EXPECT_EQ(std::filesystem::file_size(image), ImageFileLength(size));
            std::uint8_t header[512];
            std::memcpy(header, ReadFile(image).data(), 512);
            Tessel::HeaderUnlockResult result{};
            EXPECT_TRUE(Tessel::UnlockHeader(header, PASSWORD, PASSWORD_LENGTH, result));
        }
    }
}

} // namespace
