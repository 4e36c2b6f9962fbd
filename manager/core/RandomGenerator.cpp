#include "manager/core/RandomGenerator.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <cerrno>
#include <mutex>
#include <unistd.h>

#include "base/SecureZero.h"
#include "manager/core/AppDataFile.h"
#include "manager/core/AppDataFolder.h"
#include "manager/core/PdhQuery.h"
#include "manager/core/StartupPoll.h"

namespace {

using namespace std::chrono_literals;

constexpr auto SLOW_PERIOD = 10000ms;
constexpr auto FAST_PERIOD = 500ms;

struct CounterPath {
    const char* path;
    bool slow;
    bool fast;
};

const CounterPath COUNTER_PATHS[] = {
    {"\\Cache\\*", true, true},
    {"\\ICMP\\*", true, true},
    {"\\ICMPv6\\*", true, true},
    {"\\IPv4\\*", true, true},
    {"\\IPv6\\*", true, true},
    {"\\Memory\\*", true, true},
    {"\\Network Interface(*)\\*", true, false},
    {"\\Objects\\*", true, true},
    {"\\Paging File(_Total)\\*", true, false},
    {"\\PhysicalDisk(_Total)\\*", true, true},
    {"\\Process(_Total)\\*", true, true},
    {"\\ReadyBoost Cache\\*", true, true},
    {"\\Search Indexer(*)\\*", true, false},
    {"\\Server\\*", true, true},
    {"\\Synchronization(_Total)\\*", true, true},
    {"\\System\\*", true, true},
    {"\\TCPv4\\*", true, true},
    {"\\TCPv6\\*", true, true},
    {"\\UDPv4\\*", true, true},
    {"\\UDPv6\\*", true, true},
    {"\\USB(*)\\*", true, true},
};

std::mutex dialogLock;
DialogRandomRunner registeredDialog;

} // namespace

RandomGenerator::RandomGenerator(std::filesystem::path seedFile) : RandomGenerator(std::move(seedFile), Sources{}) {}

RandomGenerator::RandomGenerator(std::filesystem::path seedFile, Sources sources)
    : seedFile_(std::move(seedFile)), input_(*this)
{
    LoadSeedFile();
    // The provider is there when the kernel's source answers.
    if (sources.provider) {
        std::uint8_t probe[1];
        provider_ = ReadProvider(probe, sizeof probe);
        Base::SecureZero(probe, sizeof probe);
    }
    PollStartupState(*this, provider_);
    // The seed just read is replaced at once by one drawn from the pool it went into (with the
    // system's bytes, when there are any): a run that never reaches its end (killed, its display
    // lost) must not leave the same seed to the next run.
    SaveSeedFile();
    if (sources.collectors) {
        slowCollector_ = std::jthread([this](std::stop_token stop) { Collect(stop, true); });
        fastCollector_ = std::jthread([this](std::stop_token stop) { Collect(stop, false); });
    }
}

RandomGenerator::~RandomGenerator()
{
    SaveSeedFile();
    provider_ = false;
    slowCollector_.request_stop();
    fastCollector_.request_stop();
    if (slowCollector_.joinable())
        slowCollector_.join();
    if (fastCollector_.joinable())
        fastCollector_.join();
}

void RandomGenerator::LoadSeedFile()
{
    std::lock_guard guard(Lock());
    // Never through a link: a link at the name contributes nothing and is replaced at exit.
    const int fd = OpenAppDataFileForReading(seedFile_, true);
    if (fd < 0)
        return;
    std::uint8_t seed[SEED_FILE_SIZE];
    std::size_t done = 0;
    while (done < sizeof seed) {
        const ssize_t got = ::pread(fd, seed + done, sizeof seed - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (done == sizeof seed)
        AddEntropy(seed, sizeof seed, 32768);
    Base::SecureZero(seed, sizeof seed);
}

void RandomGenerator::SaveSeedFile()
{
    std::lock_guard guard(Lock());
    // The seed is the next run's secret: a new file readable by its owner only replaces the old.
    std::uint8_t seed[SEED_FILE_SIZE];
    Produce(seed, sizeof seed);
    ReplaceAppDataFile(seedFile_, seed, sizeof seed);
    Base::SecureZero(seed, sizeof seed);
}

void RandomGenerator::OnMouseEvent(std::int32_t x, std::int32_t y) { input_.MouseEvent(x, y); }

void RandomGenerator::OnKeyEvent(std::uint32_t keyCode, std::uint32_t keyFlags) { input_.KeyEvent(keyCode, keyFlags); }

// One collector: sample its counters after every wait until it is interrupted. A counter path
// this system lacks is left out; the collector goes on with the others.
void RandomGenerator::Collect(std::stop_token stop, bool slow)
{
    std::unique_ptr<PdhQuery> query;
    try {
        query = std::make_unique<PdhQuery>();
        for (const auto& entry : COUNTER_PATHS) {
            if (!(slow ? entry.slow : entry.fast))
                continue;
            try {
                query->AddCounter(entry.path);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
        query.reset();
    }

    std::mutex waitLock;
    std::condition_variable_any wake;
    for (;;) {
        {
            std::unique_lock lock(waitLock);
            wake.wait_for(lock, stop, slow ? SLOW_PERIOD : FAST_PERIOD, [] { return false; });
        }
        if (stop.stop_requested())
            return;
        const std::uint64_t counter = PerformanceCounter();
        AddEntropy(&counter, sizeof counter, 2);
        if (slow && provider_) {
            std::uint8_t bytes[256];
            if (ReadProvider(bytes, sizeof bytes))
                AddEntropy(bytes, sizeof bytes, 2048);
            Base::SecureZero(bytes, sizeof bytes);
        }
        if (query) {
            try {
                query->Collect();
                query->ForEachRecord([this](const PdhRawCounter& record) { AddEntropy(&record, sizeof record, 4); });
            } catch (const std::exception&) {
            }
        }
        ++(slow ? slowSamples_ : fastSamples_);
    }
}

RandomGenerator* GetRandomGenerator()
{
    static std::once_flag once;
    static std::unique_ptr<RandomGenerator> instance;
    std::call_once(once, [] { instance = std::make_unique<RandomGenerator>(GetAppDataFolder("random.seed")); });
    return instance.get();
}

void SetDialogRandom(DialogRandomRunner runner)
{
    std::lock_guard guard(dialogLock);
    registeredDialog = std::move(runner);
}

void EnsureRandomInitialized(RandomGenerator& generator, const DialogRandomRunner& dialog)
{
    if (generator.IsInitialized() || !dialog)
        return;
    if (dialog())
        generator.SetInitialized(true);
}

void EnsureRandomInitialized(RandomGenerator& generator)
{
    DialogRandomRunner dialog;
    {
        std::lock_guard guard(dialogLock);
        dialog = registeredDialog;
    }
    EnsureRandomInitialized(generator, dialog);
}
