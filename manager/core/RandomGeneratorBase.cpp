#include "manager/core/RandomGeneratorBase.h"

#include "base/SecureZero.h"

namespace Tessel {

namespace {

void Sha256Of(const void* data, std::uint32_t length, std::uint8_t digest[32])
{
    Sha256Context ctx;
    Begin(ctx);
    Update(ctx, data, length);
    Finish(ctx, digest);
    Base::SecureZeroObject(ctx);
}

} // namespace

RandomGeneratorBase::RandomGeneratorBase()
{
    Begin(accumulator_);
    Base::SecureZeroObject(outputKey_);
}

RandomGeneratorBase::~RandomGeneratorBase()
{
    std::lock_guard guard(lock_);
    Base::SecureZeroObject(outputKey_);
    Base::SecureZero(counter_, sizeof counter_);
    Base::SecureZero(slots_, sizeof slots_);
    Base::SecureZeroObject(accumulator_);
    credit_ = 0;
    reseedCount_ = 0;
    nextSlot_ = 0;
}

void RandomGeneratorBase::AddEntropy(const void* data, std::uint32_t length, std::uint32_t bits)
{
    std::lock_guard guard(lock_);
    Update(accumulator_, data, length);
    credit_ += bits;
    if (credit_ >= RESEED_BITS)
        FoldAccumulator();
}

// seed <- SHA-256(accumulator); the accumulator starts again; the seed goes into the pool.
void RandomGeneratorBase::FoldAccumulator()
{
    std::uint8_t seed[SLOT_SIZE];
    Finish(accumulator_, seed);
    Base::SecureZeroObject(accumulator_);
    Begin(accumulator_);
    credit_ = 0;
    FoldSeed(seed);
    Base::SecureZero(seed, sizeof seed);
}

// slot[i] ^= seed, i the next slot in turn 0..7, then the pool is stirred.
void RandomGeneratorBase::FoldSeed(const std::uint8_t seed[SLOT_SIZE])
{
    const std::uint32_t i = nextSlot_;
    nextSlot_ = i + 1 > SLOT_COUNT - 1 ? 0 : i + 1;
    ++reseedCount_;
    for (std::uint32_t b = 0; b < SLOT_SIZE; ++b)
        slots_[i][b] ^= seed[b];
    Stir();
}

// For j = 0..7: slot[j] ^= SHA-256(pool), each digest taken over the pool as changed so far.
void RandomGeneratorBase::Stir()
{
    std::uint8_t h[32];
    for (std::uint32_t j = 0; j < SLOT_COUNT; ++j) {
        Sha256Of(slots_, sizeof slots_, h);
        for (std::uint32_t b = 0; b < SLOT_SIZE; ++b)
            slots_[j][b] ^= h[b];
    }
    Base::SecureZero(h, sizeof h);
}

// key <- SHA-256(pool), then the pool is stirred.
void RandomGeneratorBase::ExtractKey(std::uint8_t key[32])
{
    Sha256Of(slots_, sizeof slots_, key);
    Stir();
}

// K <- key schedule; CTR <- E_K(0^128).
void RandomGeneratorBase::SetOutputKey(const std::uint8_t key[32])
{
    SetKey(outputKey_, key);
    Base::SecureZero(counter_, sizeof counter_);
    EncryptInPlace(outputKey_, counter_);
}

// 128-bit little-endian increment, the carry running through all 16 bytes.
void RandomGeneratorBase::IncrementCounter()
{
    for (std::uint8_t& byte : counter_)
        if (++byte != 0)
            break;
}

// For each block: CTR <- CTR + 1; O <- E_K(CTR). A final partial block keeps the first bytes.
void RandomGeneratorBase::Output(std::uint8_t* buffer, std::size_t length)
{
    std::size_t done = 0;
    for (; length - done >= 16; done += 16) {
        IncrementCounter();
        Encrypt(outputKey_, counter_, buffer + done);
    }
    if (done < length) {
        std::uint8_t scratch[16];
        IncrementCounter();
        Encrypt(outputKey_, counter_, scratch);
        for (std::size_t b = 0; done + b < length; ++b)
            buffer[done + b] = scratch[b];
        Base::SecureZero(scratch, sizeof scratch);
    }
}

void RandomGeneratorBase::Produce(std::uint8_t* buffer, std::size_t length)
{
    std::lock_guard guard(lock_);
    std::uint8_t key[32];
    ExtractKey(key);
    SetOutputKey(key);
    Base::SecureZero(key, sizeof key);
    Output(buffer, length);
    Base::SecureZeroObject(outputKey_);
    Base::SecureZero(counter_, sizeof counter_);
}

bool RandomGeneratorBase::Generate(std::uint8_t* buffer, std::size_t length)
{
    std::lock_guard guard(lock_);
    if (reseedCount_ == 0) {
        if (credit_ == 0)
            return false;
        FoldAccumulator();
    }
    Produce(buffer, length);
    return true;
}

std::uint32_t RandomGeneratorBase::Credit() const
{
    std::lock_guard guard(lock_);
    return credit_;
}

std::int32_t RandomGeneratorBase::ReseedCount() const
{
    std::lock_guard guard(lock_);
    return reseedCount_;
}

std::uint32_t RandomGeneratorBase::NextSlot() const
{
    std::lock_guard guard(lock_);
    return nextSlot_;
}

} // namespace Tessel
