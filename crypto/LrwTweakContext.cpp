/*
 * Builds the multiples of the tweak key once, then derives tweaks from them by XOR alone.
 * Initialise must come first; SetIndex jumps to any index by way of Multiply, and Advance steps to
 * the next one from the stored index and tweak.
 */
#include "crypto/LrwTweakContext.h"

#include "base/SecureZero.h"
#include "crypto/VectorWipe.h"

#include <bit>

namespace Tessel {

void LrwTweakContext::Initialise(const std::uint8_t k2[16])
{
    // Clears index and tweak too, which is already a valid pair since K2 * 0 = 0. k2 must not
    // point into this context, or it would be zeroed before it is copied.
    Wipe();
    std::memcpy(tweakKey, k2, sizeof tweakKey);
    // power[0] = K2, power[j+1] = power[j] * x
    Block128 p = LoadBlock128(k2);
    // run[0] = power[0], run[t] = run[t-1] xor power[t]
    Block128 r{0, 0};
    for (int j = 0; j < 128; ++j) {
        StoreBlock128(p, power[j]);
        r = Xor(r, p);
        StoreBlock128(r, run[j]);
        p = MulX(p);
    }
    WipeVectorRegisters();
}

Block128 LrwTweakContext::Multiply(const Block128& i) const
{
    // The sum of power[j] over the bits j of i; masks rather than branches.
    Block128 t{0, 0};
    for (int j = 0; j < 128; ++j) {
        const std::uint64_t bit = j < 64 ? (i.lo >> j) & 1 : (i.hi >> (j - 64)) & 1;
        // A set bit gives all ones and a clear bit gives 0, so every entry is loaded whatever the
        // index.
        const std::uint64_t mask = 0 - bit;
        const Block128 p = LoadBlock128(power[j]);
        t.lo ^= p.lo & mask;
        t.hi ^= p.hi & mask;
    }
    return t;
}

void LrwTweakContext::SetIndex(const Block128& i)
{
    StoreBlock128(i, index);
    StoreBlock128(Multiply(i), tweak);
}

void LrwTweakContext::Apply(std::uint8_t block[16]) const { XorBlock(block, tweak); }

void LrwTweakContext::Advance()
{
    const Block128 i = LoadBlock128(index);
    const int t = i.lo != ~std::uint64_t{0}   ? std::countr_one(i.lo)
                  : i.hi != ~std::uint64_t{0} ? 64 + std::countr_one(i.hi)
                                              : 127;
    XorBlock(tweak, run[t]);
    StoreBlock128(Add64(i, 1), index);
}

void LrwTweakContext::Wipe() { Base::SecureZero(this, sizeof *this); }

} // namespace Tessel
