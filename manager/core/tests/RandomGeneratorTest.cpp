/*
 * Checks the random pool, the sources that feed it and the seed file that carries it from run to
 * run. Entropy enters an accumulator with a credit in bits; at 256 bits, or at the first request
 * when less is waiting, it is folded into the pool as a reseed. RandomModel computes the same
 * steps independently, so a test must give model and generator the same calls in the same order
 * before comparing bytes. RandomGenerator adds the seed file, the start-up poll and the
 * collectors, and saves a new seed when it is destroyed.
 */
#include "manager/core/RandomGenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <thread>

#include "manager/core/InputEntropy.h"
#include "manager/core/PdhQuery.h"
#include "manager/core/StartupPoll.h"
#include "manager/core/tests/RandomModel.h"
#include "platform/system/WinApiException.h"
#include "testing/FileText.h"
#include "testing/TempFolder.h"

using ManagerTest::RandomModel;
using ManagerTest::ReadFile;
using ManagerTest::WriteFile;
using QuillonTest::TempFolder;
using Tessel::RandomGeneratorBase;

namespace {

// The values count up from start and wrap after 255, so long buffers repeat with a period of 256.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t start)
{
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

std::vector<std::uint8_t> Generate(Tessel::IRandomGenerator& generator, std::size_t n)
{
    // The 0xEE filling makes bytes that Generate leaves unwritten show up as a mismatch with the
    // model.
    std::vector<std::uint8_t> out(n, 0xEE);
    EXPECT_TRUE(generator.Generate(out.data(), n));
    return out;
}

TEST(RandomGeneratorBase, RefusesUntilSomethingIsCredited)
{
    RandomGeneratorBase generator;
    std::uint8_t out[8] = {};
    EXPECT_FALSE(generator.Generate(out, sizeof out));
    generator.AddEntropy("abc", 3, 0); // absorbed, but no credit
    EXPECT_FALSE(generator.Generate(out, sizeof out));
    EXPECT_EQ(generator.ReseedCount(), 0);

    // The model takes "abc" too: data added with zero credit still changes the output once
    // something else is credited.
    RandomModel model;
    model.Add("abc", 3, 0);
    model.Add("d", 1, 1);
    generator.AddEntropy("d", 1, 1);
    EXPECT_EQ(Generate(generator, 40), model.Generate(40)); // folds the accumulator first
    // A single credited bit was enough for the request to succeed, and folding it used up the
    // credit.
    EXPECT_EQ(generator.ReseedCount(), 1);
    EXPECT_EQ(generator.Credit(), 0u);
}

TEST(RandomGeneratorBase, SeedsGoToSlotsInTurnAndStirAsTheModelDoes)
{
    RandomGeneratorBase generator;
    RandomModel model;
    // 255 bits do not reseed; the 256th does.
    generator.AddEntropy("x", 1, 255);
    model.Add("x", 1, 255);
    EXPECT_EQ(generator.ReseedCount(), 0);
    EXPECT_EQ(generator.Credit(), 255u);
    // The first round adds the one bit missing from 255; the later rounds pass the threshold alone
    // with 300. Nine rounds go once past the eight slots: NextSlot is 0 after the eighth and 1
    // after the ninth.
    for (std::uint32_t i = 0; i < 9; ++i) {
        const auto data = Bytes(40, static_cast<std::uint8_t>(i * 7));
        generator.AddEntropy(data.data(), 40, i == 0 ? 1 : 300);
        model.Add(data.data(), 40, i == 0 ? 1 : 300);
        EXPECT_EQ(generator.ReseedCount(), static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(generator.NextSlot(), (i + 1) % 8);
        EXPECT_EQ(generator.Credit(), 0u);
    }
    // Nine seeds: slots 0..7 and then 0 again, each followed by the ordered stir.
    EXPECT_EQ(Generate(generator, 64), model.Generate(64));
}

TEST(RandomGeneratorBase, EveryCallTakesAFreshKey)
{
    RandomGeneratorBase generator;
    RandomModel model;
    const auto data = Bytes(64, 1);
    // Exactly 256 bits reach the threshold, so the pool is seeded before the first request.
    generator.AddEntropy(data.data(), 64, 256);
    model.Add(data.data(), 64, 256);

    // Length 0 writes nothing but still stirs; length 20 keeps 4 bytes of a second block.
    std::uint8_t untouched[4] = {1, 2, 3, 4};
    EXPECT_TRUE(generator.Generate(untouched, 0));
    EXPECT_EQ(untouched[0], 1);
    model.Generate(0);
    const auto twenty = Generate(generator, 20);
    EXPECT_EQ(twenty, model.Generate(20));
    const auto second = Generate(generator, 20);
    EXPECT_EQ(second, model.Generate(20));
    EXPECT_NE(twenty, second);
    // Without the stir after the zero-length call the output would repeat an earlier state.
    RandomModel unstirred;
    // This model gets the same seed but skips the zero-length request, the only difference between
    // the two.
    unstirred.Add(data.data(), 64, 256);
    EXPECT_NE(twenty, unstirred.Generate(20));
}

TEST(InputEntropy, KeysRepeatingAddNothing)
{
    RandomGeneratorBase generator;
    InputEntropy input(generator);
    input.KeyEvent('A', 0x001E0001);
    EXPECT_EQ(generator.Credit(), 9u);
    // The repeats differ from the first press only in bit 30 of the second argument, which in a
    // Windows key message says that the key was already down.
    for (int i = 0; i < 5; ++i) // the key held down
        input.KeyEvent('A', 0x401E0001);
    EXPECT_EQ(generator.Credit(), 9u);
    input.KeyEvent('B', 0x00300001);
    input.KeyEvent('A', 0x001E0001);
    // Three presses counted at 9 bits: A, B and A again. Pressing A a second time counts because
    // it is a new press.
    EXPECT_EQ(generator.Credit(), 27u);
    input.MouseEvent(-1, 70000);
    input.MouseEvent(5, 5);
    // Two mouse events add 8 bits apiece, 27 + 16 = 43, also for a negative coordinate and one
    // beyond 16 bits.
    EXPECT_EQ(generator.Credit(), 43u);
}

TEST(StartupPoll, CreditsTheSameBitsAsTheOriginalRows)
{
    RandomGeneratorBase withoutProvider;
    PollStartupState(withoutProvider, false);
    EXPECT_EQ(withoutProvider.Credit(), 106u);
    EXPECT_EQ(withoutProvider.ReseedCount(), 0);
    std::uint8_t out[16];
    // 106 bits are below the 256 that reseed by themselves, yet the request folds them and
    // succeeds.
    EXPECT_TRUE(withoutProvider.Generate(out, sizeof out));

    // With the provider the last row's 2048 bits fold the accumulator at once.
    RandomGeneratorBase withProvider;
    PollStartupState(withProvider, true);
    EXPECT_EQ(withProvider.ReseedCount(), 1);
    EXPECT_EQ(withProvider.Credit(), 0u);
}

class SeedFile : public ::testing::Test {
protected:
    TempFolder folder;
    // Must stay declared after folder: members are initialized in declaration order and this path
    // is built from it.
    std::filesystem::path seed = folder / "random.seed";
    static constexpr RandomGenerator::Sources QUIET{false, false};

    void WriteSeed(const std::vector<std::uint8_t>& bytes) { WriteFile(seed, std::string(bytes.begin(), bytes.end())); }
};

TEST_F(SeedFile, OnlyWholeSeedsCountAndTheFileIsRewrittenWhole)
{
    struct Case {
        const char* name;
        int size; // -1: no file
        std::int32_t reseeds;
    };
    // The limit lies between 4095 and 4096 bytes. A shorter file gives no reseed at all, and a
    // longer one gives no more than a single reseed.
    const Case cases[] = {{"missing", -1, 0},
                          {"empty", 0, 0},
                          {"4095 bytes", 4095, 0},
                          {"4096 bytes", 4096, 1},
                          {"10000 bytes", 10000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(seed);
        if (c.size >= 0)
            WriteSeed(Bytes(static_cast<std::size_t>(c.size), 3));
        {
            // The inner block ends the generator's life before the file is checked, because the
            // destructor does the last save.
            RandomGenerator generator(seed, QUIET);
            EXPECT_EQ(generator.ReseedCount(), c.reseeds);
            // The same 106 in all five cases shows the order in the constructor: the seed is
            // folded first and the poll comes after it. The other way round, the seed's fold would
            // have taken the poll's credit with it and left 0.
            EXPECT_EQ(generator.Credit(), 106u) << "the start-up poll alone";
            EXPECT_TRUE(std::filesystem::exists(seed)) << "created empty when missing";
            std::uint8_t out[32];
            EXPECT_TRUE(generator.Generate(out, sizeof out));
        }
        // Whatever size was found at the start, the file left behind is a whole seed that the next
        // run can load.
        EXPECT_EQ(std::filesystem::file_size(seed), 4096u);
        EXPECT_EQ(std::filesystem::status(seed).permissions() & std::filesystem::perms::others_read,
                  std::filesystem::perms::none);
    }
}

// The seed read at start is replaced at once, so a run that is killed leaves a new one behind,
// and again at the end.
TEST_F(SeedFile, LoadsTheFirst4096BytesAndSavesThePoolsOutput)
{
    const auto first = Bytes(4096, 11);
    auto longer = first;
    longer.resize(10000, 0x5A);
    RandomModel model;
    // The credit is 8 bits per byte, 4096 * 8 = 32768, so the seed is folded at once.
    model.Add(first.data(), first.size(), 32768);
    // The poll's bits stay in the accumulator (106 < 256), so the pool holds only the seed.
    std::vector<std::uint8_t> startFile(4096);
    model.Produce(startFile.data(), startFile.size());
    // The model's calls follow the generator's life: the save at start, the test's own request,
    // then the save at the end. Another order would give other bytes.
    const auto expectedOutput = model.Generate(64);
    std::vector<std::uint8_t> expectedFile(4096);
    model.Produce(expectedFile.data(), expectedFile.size());

    // The cast gives both list elements one pointer type, without which the loop's list cannot be
    // deduced. Both contents share the first 4096 bytes, so one set of expected results serves
    // both.
    for (const std::vector<std::uint8_t>* content : {&first, static_cast<const std::vector<std::uint8_t>*>(&longer)}) {
        WriteSeed(*content);
        {
            RandomGenerator generator(seed, QUIET);
            const std::string replaced = ReadFile(seed);
            EXPECT_EQ(std::vector<std::uint8_t>(replaced.begin(), replaced.end()), startFile)
                << "replaced while the generator lives";
            EXPECT_EQ(Generate(generator, 64), expectedOutput);
        }
        const std::string saved = ReadFile(seed);
        EXPECT_EQ(std::vector<std::uint8_t>(saved.begin(), saved.end()), expectedFile);
    }
}

TEST(RandomGenerator, CollectorsSampleAndStopAtOnce)
{
    TempFolder folder;
    // Held by pointer so that the destructor can be run and timed at a chosen moment.
    auto generator = std::make_unique<RandomGenerator>(folder / "random.seed");
    EXPECT_TRUE(generator->HasProvider());
    // The fast collector samples every 500 ms; wait (without a time limit of our own) for one.
    while (generator->FastSamples() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto reseeds = generator->ReseedCount();
    EXPECT_GT(reseeds, 1) << "provider and counter records reseed the pool";
    EXPECT_EQ(generator->SlowSamples(), 0u);

    // The slow collector is inside its 10-second wait: only an interruption lets the destructor
    // return before that wait could have ended.
    const auto start = std::chrono::steady_clock::now();
    generator.reset();
    // The first fast sample comes about half a second after the start, when some 9.5 of the slow
    // collector's 10 seconds remain. A destructor that sat out the wait would therefore exceed 9
    // seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    EXPECT_EQ(std::filesystem::file_size(folder / "random.seed"), 4096u);
}

TEST(RandomGenerator, DialogMarksInitializedOnlyWhenItEndsWithOk)
{
    TempFolder folder;
    RandomGenerator generator(folder / "random.seed", {false, false});
    int shown = 0;
    EnsureRandomInitialized(generator); // no dialog yet: nothing happens
    EXPECT_FALSE(generator.IsInitialized());
    EnsureRandomInitialized(generator, [&] {
        ++shown;
        return false;
    }); // Cancel
    EXPECT_FALSE(generator.IsInitialized());
    // Registers the dialog that EnsureRandomInitialized uses when it is given none.
    SetDialogRandom([&] {
        ++shown;
        return true;
    });
    EnsureRandomInitialized(generator); // shown again after a Cancel, ends with OK
    EnsureRandomInitialized(generator); // never again in this run
    // The registered function refers to the local variable shown, so it has to be removed before
    // this test returns.
    SetDialogRandom(nullptr);
    EXPECT_TRUE(generator.IsInitialized());
    // One showing ended with Cancel and one with OK; the calls without a dialog and after the OK
    // added none.
    EXPECT_EQ(shown, 2);
}

TEST(PdhQuery, ExpandsAddsOnceAndRecordsInPathOrder)
{
    PdhQuery query;
    query.AddCounter("\\Memory\\*");
    const auto memory = query.Paths();
    ASSERT_GT(memory.size(), 10u);
    for (const auto& path : memory)
        EXPECT_EQ(path.rfind("\\Memory\\", 0), 0u) << path;
    query.AddCounter("\\Memory\\MemTotal"); // already there
    // Object names match without regard to case, so this wildcard finds only paths that are
    // already in the query.
    query.AddCounter("\\memory\\*");
    EXPECT_EQ(query.Paths(), memory);
    query.AddCounter("\\Process(_Total)\\Threads");
    // Here the wildcard stands for the instance; the loopback interface lo is the one the test
    // looks for.
    query.AddCounter("\\Network Interface(*)\\Bytes Received");
    const auto all = query.Paths();
    EXPECT_NE(std::find(all.begin(), all.end(), "\\Process(_Total)\\Threads"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "\\Network Interface(lo)\\Bytes Received"), all.end());

    // One path for each way to fail: unknown objects, an unknown counter, an unknown instance and
    // a text that is no path. A wildcard that matches nothing is an error too, not an empty
    // addition.
    for (const char* missing : {"\\ReadyBoost Cache\\*", "\\Search Indexer(*)\\*", "\\Memory\\NoSuchCounter",
                                "\\Process(nosuch)\\*", "Memory"}) {
        try {
            query.AddCounter(missing);
            ADD_FAILURE() << missing;
        } catch (const winapi_exception& e) {
            EXPECT_EQ(e.message(), std::string("Unable to add counter: ") + missing);
        }
    }

    // Takes the sample that ForEachRecord then hands out, so it has to come first.
    query.Collect();
    std::vector<PdhRawCounter> records;
    query.ForEachRecord([&](const PdhRawCounter& r) { records.push_back(r); });
    // One record per path: duplicates and refused paths left nothing behind in the query.
    EXPECT_EQ(records.size(), query.Paths().size());
    // The paths come sorted; each record carries the sample's time stamp and a multi-count of 1.
    const auto paths = query.Paths();
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    for (const auto& r : records) {
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.multiCount, 1u);
        EXPECT_GT(r.timeStampHigh, 0x01D00000u); // after 2014 as a file time
    }
}

} // namespace
