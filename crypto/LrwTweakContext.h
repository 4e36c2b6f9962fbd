// The running LRW tweak T = K2 * I in GF(2^128) (polynomial x^128 + x^7 + x^2 + x + 1, blocks as
// 128-bit little-endian numbers), kept up to date from one block index to the next with one table
// XOR instead of a field multiplication.
#pragma once
#include <cstdint>

#include "crypto/Gf128.h"

namespace Tessel {

struct LrwTweakContext {
    std::uint8_t power[128][16]; // entry j = K2 * x^j
    std::uint8_t run[128][16];   // entry t = K2 * (x^0 + ... + x^t)
    std::uint8_t tweakKey[16];   // K2
    std::uint8_t tweak[16];      // T
    std::uint8_t index[16];      // I, 128-bit little-endian

    // Zeroes the context, stores K2 and fills both tables.
    void Initialise(const std::uint8_t k2[16]);
    // I <- i; T <- K2 * i, the XOR of the power entries of the bits set in i.
    void SetIndex(const Block128& i);
    // block <- block xor T
    void Apply(std::uint8_t block[16]) const;
    // T <- T xor run[t], t = number of trailing one bits of I (127 when all are ones);
    // I <- I + 1 modulo 2^128. I xor (I + 1) has the t + 1 lowest bits set, so T stays K2 * I.
    void Advance();
    // K2 * i, from the power table.
    Block128 Multiply(const Block128& i) const;
    void Wipe();
};

} // namespace Tessel
