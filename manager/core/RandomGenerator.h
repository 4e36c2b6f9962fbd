// The manager's one source of random bytes: the pool of RandomGeneratorBase fed by the seed file
// "random.seed", a start-up poll, the system's cryptographic source (getrandom), two collector
// threads sampling performance counters, and the user's mouse and key events.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <thread>

#include "manager/core/InputEntropy.h"
#include "manager/core/RandomGeneratorBase.h"

class RandomGenerator : public Tessel::RandomGeneratorBase {
public:
    static constexpr std::size_t SEED_FILE_SIZE = 4096;

    // The sources besides the seed file, the start-up state and the input events: the system's
    // cryptographic source (getrandom) and the two collectors. Tests leave them out to make the
    // pool's contents predictable.
    struct Sources {
        bool provider = true;
        bool collectors = true;
    };

    // Loads the seed file (creating it empty when missing), polls the start-up state, replaces
    // the seed file with a new seed, and starts the slow and the fast collector.
    explicit RandomGenerator(std::filesystem::path seedFile);
    RandomGenerator(std::filesystem::path seedFile, Sources sources);
    // Saves the seed file (failures ignored), then interrupts both collectors and joins them.
    ~RandomGenerator() override;

    // Entry points of the user interface's input hooks; called on the user-interface thread.
    void OnMouseEvent(std::int32_t x, std::int32_t y);
    void OnKeyEvent(std::uint32_t keyCode, std::uint32_t keyFlags);

    // True once DialogRandom has run to completion in this run.
    bool IsInitialized() const noexcept { return initialized_; }
    void SetInitialized(bool initialized) noexcept { initialized_ = initialized; }

    bool HasProvider() const noexcept { return provider_.load(); }
    // Samples taken so far by the slow and the fast collector.
    std::uint64_t SlowSamples() const noexcept { return slowSamples_.load(); }
    std::uint64_t FastSamples() const noexcept { return fastSamples_.load(); }

private:
    void LoadSeedFile();
    void SaveSeedFile();
    void Collect(std::stop_token stop, bool slow);

    std::filesystem::path seedFile_;
    std::atomic<bool> provider_{false};
    InputEntropy input_;
    bool initialized_ = false;
    std::atomic<std::uint64_t> slowSamples_{0};
    std::atomic<std::uint64_t> fastSamples_{0};
    std::jthread slowCollector_;
    std::jthread fastCollector_;
};

// The process-wide generator, made on first use with GetAppDataFolder("random.seed") and
// destroyed at process exit, which writes the seed file.
RandomGenerator* GetRandomGenerator();

// Shows DialogRandom modally; true when it ended with OK. The user interface provides it.
using DialogRandomRunner = std::function<bool()>;
void SetDialogRandom(DialogRandomRunner runner);

// When the generator is not yet initialized, runs the dialog and marks the generator initialized
// exactly when the dialog ended with OK. Without a dialog (none given, none set) nothing happens.
void EnsureRandomInitialized(RandomGenerator& generator, const DialogRandomRunner& dialog);
void EnsureRandomInitialized(RandomGenerator& generator);
