// Twofish-256 with several blocks in flight: the rounds of N independent blocks are interleaved
// so that their table lookups and additions overlap instead of waiting on one block's chain.
// Same context and same results as the single-block code; plain C++, which the compiler may
// still put in xmm registers (tweaks, subkeys): each entry clears xmm0-15 before it returns.
//
// Round pair i (0..7) of the encryption, with the state words a, b, c, d and
// g(X) = T0[X0] ^ T1[X1] ^ T2[X2] ^ T3[X3] (key-dependent tables, Xn = byte n of X):
//   t0 = g(a); t1 = g(ROL(b, 8));
//   c = ROR(c ^ (t0 + t1 + K[8 + 4i]), 1);  d = ROL(d, 1) ^ (t0 + 2 t1 + K[9 + 4i]);
//   t0 = g(c); t1 = g(ROL(d, 8));
//   a = ROR(a ^ (t0 + t1 + K[10 + 4i]), 1); b = ROL(b, 1) ^ (t0 + 2 t1 + K[11 + 4i]);
// Input whitening K0..K3, output (c, d, a, b) xor K4..K7; decryption runs it backwards.
#include "crypto/CryptoKernels.h"

#include "base/Endian.h"
#include "base/SecureZero.h"
#include "crypto/Gf128.h"
#include "crypto/VectorWipe.h"

#include <cstring>

namespace Tessel::detail {
namespace {

constexpr int IN_FLIGHT = 4;

using Base::LoadLE32;
using Base::StoreLE32;

inline std::uint32_t Rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline std::uint32_t Ror(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

struct Tables {
    const std::uint32_t* t0;
    const std::uint32_t* t1;
    const std::uint32_t* t2;
    const std::uint32_t* t3;

    // g(X)
    std::uint32_t G0(std::uint32_t x) const
    {
        return t0[x & 0xFF] ^ t1[(x >> 8) & 0xFF] ^ t2[(x >> 16) & 0xFF] ^ t3[x >> 24];
    }
    // g(ROL(X, 8))
    std::uint32_t G1(std::uint32_t x) const
    {
        return t0[x >> 24] ^ t1[x & 0xFF] ^ t2[(x >> 8) & 0xFF] ^ t3[(x >> 16) & 0xFF];
    }
};

// N blocks: out = E(in xor t) xor t, or E(in) when t is null.
template <int N, bool XEX>
inline void EncryptN(const Twofish256Context& ctx, const std::uint8_t* t, const std::uint8_t* in, std::uint8_t* out)
{
    const Tables g{ctx.tables[0], ctx.tables[1], ctx.tables[2], ctx.tables[3]};
    const std::uint32_t* K = ctx.subkeys;
    std::uint32_t a[N], b[N], c[N], d[N];
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) {
        const std::uint8_t* p = in + 16 * n;
        a[n] = LoadLE32(p) ^ K[0];
        b[n] = LoadLE32(p + 4) ^ K[1];
        c[n] = LoadLE32(p + 8) ^ K[2];
        d[n] = LoadLE32(p + 12) ^ K[3];
        if (XEX) {
            a[n] ^= LoadLE32(t + 16 * n);
            b[n] ^= LoadLE32(t + 16 * n + 4);
            c[n] ^= LoadLE32(t + 16 * n + 8);
            d[n] ^= LoadLE32(t + 16 * n + 12);
        }
    }
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t* k = K + 8 + 4 * i;
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            const std::uint32_t t0 = g.G0(a[n]);
            const std::uint32_t t1 = g.G1(b[n]);
            c[n] = Ror(c[n] ^ (t0 + t1 + k[0]), 1);
            d[n] = Rol(d[n], 1) ^ (t0 + 2 * t1 + k[1]);
        }
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            const std::uint32_t t0 = g.G0(c[n]);
            const std::uint32_t t1 = g.G1(d[n]);
            a[n] = Ror(a[n] ^ (t0 + t1 + k[2]), 1);
            b[n] = Rol(b[n], 1) ^ (t0 + 2 * t1 + k[3]);
        }
    }
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) {
        std::uint8_t* p = out + 16 * n;
        std::uint32_t w0 = c[n] ^ K[4], w1 = d[n] ^ K[5], w2 = a[n] ^ K[6], w3 = b[n] ^ K[7];
        if (XEX) {
            w0 ^= LoadLE32(t + 16 * n);
            w1 ^= LoadLE32(t + 16 * n + 4);
            w2 ^= LoadLE32(t + 16 * n + 8);
            w3 ^= LoadLE32(t + 16 * n + 12);
        }
        StoreLE32(p, w0);
        StoreLE32(p + 4, w1);
        StoreLE32(p + 8, w2);
        StoreLE32(p + 12, w3);
    }
}

// N blocks: out = D(in xor t) xor t.
template <int N>
inline void DecryptN(const Twofish256Context& ctx, const std::uint8_t* t, const std::uint8_t* in, std::uint8_t* out)
{
    const Tables g{ctx.tables[0], ctx.tables[1], ctx.tables[2], ctx.tables[3]};
    const std::uint32_t* K = ctx.subkeys;
    std::uint32_t a[N], b[N], c[N], d[N];
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) {
        const std::uint8_t* p = in + 16 * n;
        const std::uint8_t* q = t + 16 * n;
        c[n] = LoadLE32(p) ^ LoadLE32(q) ^ K[4];
        d[n] = LoadLE32(p + 4) ^ LoadLE32(q + 4) ^ K[5];
        a[n] = LoadLE32(p + 8) ^ LoadLE32(q + 8) ^ K[6];
        b[n] = LoadLE32(p + 12) ^ LoadLE32(q + 12) ^ K[7];
    }
    for (int i = 7; i >= 0; --i) {
        const std::uint32_t* k = K + 8 + 4 * i;
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            const std::uint32_t t0 = g.G0(c[n]);
            const std::uint32_t t1 = g.G1(d[n]);
            a[n] = Rol(a[n], 1) ^ (t0 + t1 + k[2]);
            b[n] = Ror(b[n] ^ (t0 + 2 * t1 + k[3]), 1);
        }
#pragma GCC unroll 8
        for (int n = 0; n < N; ++n) {
            const std::uint32_t t0 = g.G0(a[n]);
            const std::uint32_t t1 = g.G1(b[n]);
            c[n] = Rol(c[n], 1) ^ (t0 + t1 + k[0]);
            d[n] = Ror(d[n] ^ (t0 + 2 * t1 + k[1]), 1);
        }
    }
#pragma GCC unroll 8
    for (int n = 0; n < N; ++n) {
        std::uint8_t* p = out + 16 * n;
        const std::uint8_t* q = t + 16 * n;
        StoreLE32(p, a[n] ^ K[0] ^ LoadLE32(q));
        StoreLE32(p + 4, b[n] ^ K[1] ^ LoadLE32(q + 4));
        StoreLE32(p + 8, c[n] ^ K[2] ^ LoadLE32(q + 8));
        StoreLE32(p + 12, d[n] ^ K[3] ^ LoadLE32(q + 12));
    }
}

void EncryptBlocks(const Twofish256Context& ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t n)
{
    WipeOnReturn<WipeXmm> clearRegisters;
    for (; n >= IN_FLIGHT; n -= IN_FLIGHT, in += 16 * IN_FLIGHT, out += 16 * IN_FLIGHT)
        EncryptN<IN_FLIGHT, false>(ctx, nullptr, in, out);
    for (; n != 0; --n, in += 16, out += 16)
        EncryptN<1, false>(ctx, nullptr, in, out);
}

// One unit of 32 blocks with its 32 tweaks.
template <bool DECRYPT>
inline void CryptUnit(const Twofish256Context& ctx, const std::uint8_t* tw, const std::uint8_t* in, std::uint8_t* out)
{
    static_assert(UNIT_BLOCKS % IN_FLIGHT == 0);
    for (std::size_t j = 0; j < UNIT_BLOCKS; j += IN_FLIGHT) {
        if (DECRYPT)
            DecryptN<IN_FLIGHT>(ctx, tw + 16 * j, in + 16 * j, out + 16 * j);
        else
            EncryptN<IN_FLIGHT, true>(ctx, tw + 16 * j, in + 16 * j, out + 16 * j);
    }
}

template <bool DECRYPT>
void XtsUnits(const Twofish256Context& ctx, const std::uint8_t* tweaks, const std::uint8_t* in, std::uint8_t* out,
              std::size_t units)
{
    WipeOnReturn<WipeXmm> clearRegisters;
    std::uint8_t tw[UNIT_BLOCKS][16];
    for (std::size_t u = 0; u < units; ++u) {
        // T_j = T_0 * x^j
        Block128 t = LoadBlock128(tweaks + 16 * u);
        for (std::size_t j = 0; j < UNIT_BLOCKS; ++j) {
            StoreBlock128(t, tw[j]);
            t = MulX(t);
        }
        CryptUnit<DECRYPT>(ctx, tw[0], in + UNIT_BYTES * u, out + UNIT_BYTES * u);
    }
    Base::SecureZero(tw, sizeof tw);
}

template <bool DECRYPT>
void LrwUnits(const Twofish256Context& ctx, const std::uint8_t* bases, const std::uint8_t* offsets,
              const std::uint8_t* in, std::uint8_t* out, std::size_t units)
{
    WipeOnReturn<WipeXmm> clearRegisters;
    std::uint8_t tw[UNIT_BLOCKS][16];
    for (std::size_t u = 0; u < units; ++u) {
        // T_j = base xor offset_j
        for (std::size_t j = 0; j < UNIT_BLOCKS; ++j)
            for (int i = 0; i < 16; ++i)
                tw[j][i] = static_cast<std::uint8_t>(bases[16 * u + i] ^ offsets[16 * j + i]);
        CryptUnit<DECRYPT>(ctx, tw[0], in + UNIT_BYTES * u, out + UNIT_BYTES * u);
    }
    Base::SecureZero(tw, sizeof tw);
}

} // namespace

extern const TwofishKernels TWOFISH_MULTI_KERNELS = {
    "x4",
    {
        &EncryptBlocks,
        &XtsUnits<false>,
        &XtsUnits<true>,
        &LrwUnits<false>,
        &LrwUnits<true>,
    },
};

} // namespace Tessel::detail
