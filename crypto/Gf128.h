// 128-bit blocks as little-endian numbers and as elements of GF(2^128) with the polynomial
// x^128 + x^7 + x^2 + x + 1: bit i of the number (bit i mod 8 of byte i / 8) is the coefficient
// of x^i. The representation of the XTS tweak (IEEE Std 1619) and of the LRW tweak and index.
#pragma once
#include <cstdint>
#include <cstring>

namespace Tessel {

struct Block128 {
    std::uint64_t lo; // bytes 0..7
    std::uint64_t hi; // bytes 8..15
};

inline Block128 Xor(const Block128& a, const Block128& b) { return {a.lo ^ b.lo, a.hi ^ b.hi}; }

inline Block128 LoadBlock128(const std::uint8_t b[16])
{
    Block128 v;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(&v.lo, b, 8);
    std::memcpy(&v.hi, b + 8, 8);
#else
    v = {0, 0};
    for (int i = 7; i >= 0; --i) {
        v.lo = v.lo << 8 | b[i];
        v.hi = v.hi << 8 | b[8 + i];
    }
#endif
    return v;
}

inline void StoreBlock128(const Block128& v, std::uint8_t b[16])
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(b, &v.lo, 8);
    std::memcpy(b + 8, &v.hi, 8);
#else
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<std::uint8_t>(v.lo >> (8 * i));
        b[8 + i] = static_cast<std::uint8_t>(v.hi >> (8 * i));
    }
#endif
}

// b <- b xor x, 16 bytes
inline void XorBlock(std::uint8_t b[16], const std::uint8_t x[16])
{
    StoreBlock128(Xor(LoadBlock128(b), LoadBlock128(x)), b);
}

// a * x: shift left by one bit; a carry out of bit 127 folds back as x^7 + x^2 + x + 1 (0x87).
inline Block128 MulX(const Block128& a)
{
    const std::uint64_t carry = 0 - (a.hi >> 63);
    return {(a.lo << 1) ^ (carry & 0x87), (a.hi << 1) | (a.lo >> 63)};
}

// a + b modulo 2^128 where b < 2^64: the carry of the low half goes into the high half.
inline Block128 Add64(const Block128& a, std::uint64_t b)
{
    const std::uint64_t lo = a.lo + b;
    return {lo, a.hi + (lo < b ? 1u : 0u)};
}

} // namespace Tessel
