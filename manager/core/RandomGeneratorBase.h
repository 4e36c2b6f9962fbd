// The pool of the manager's random generator. Input is hashed with SHA-256 (FIPS 180-4) into an
// accumulator; each 256 credited bits fold the accumulator's digest into one of eight 32-byte
// slots, and the pool is stirred. Output is AES-256 (FIPS-197) in counter mode under a key that
// is the SHA-256 digest of the pool, taken afresh for every request; the pool is stirred right
// after, so the key cannot be recomputed from any later state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "crypto/Aes256.h"
#include "crypto/IRandomGenerator.h"
#include "crypto/Sha256.h"

namespace Tessel {

class RandomGeneratorBase : public IRandomGenerator {
public:
    static constexpr std::uint32_t SLOT_COUNT = 8;
    static constexpr std::uint32_t SLOT_SIZE = 32;
    static constexpr std::uint32_t RESEED_BITS = 256;

    RandomGeneratorBase();
    ~RandomGeneratorBase() override;
    RandomGeneratorBase(const RandomGeneratorBase&) = delete;
    RandomGeneratorBase& operator=(const RandomGeneratorBase&) = delete;

    // False only while the pool was never seeded and nothing has been absorbed since.
    bool Generate(std::uint8_t* buffer, std::size_t length) override;
    // Absorbs length bytes credited with an estimate of bits bits of entropy.
    void AddEntropy(const void* data, std::uint32_t length, std::uint32_t bits);

    // Figures of the accumulator (not secret): credit since the last reseed, seeds folded so
    // far, and the slot the next seed goes to.
    std::uint32_t Credit() const;
    std::int32_t ReseedCount() const;
    std::uint32_t NextSlot() const;

protected:
    // Held for every absorption and request; the seed file is read and written under it too.
    std::recursive_mutex& Lock() const noexcept { return lock_; }
    // Writes length output bytes under a fresh key, without the never-seeded test of Generate
    // (the seed-file save at exit).
    void Produce(std::uint8_t* buffer, std::size_t length);

private:
    void FoldSeed(const std::uint8_t seed[SLOT_SIZE]);
    void FoldAccumulator();
    void Stir();
    void ExtractKey(std::uint8_t key[32]);
    void SetOutputKey(const std::uint8_t key[32]);
    void Output(std::uint8_t* buffer, std::size_t length);
    void IncrementCounter();

    mutable std::recursive_mutex lock_;
    Sha256Context accumulator_;
    std::uint32_t credit_ = 0;
    std::int32_t reseedCount_ = 0;
    std::uint32_t nextSlot_ = 0;
    std::uint8_t slots_[SLOT_COUNT][SLOT_SIZE] = {};
    Aes256Context outputKey_;
    std::uint8_t counter_[16] = {};
};

} // namespace Tessel
