// Internal to the AES fast-path files (Aes256Ni.cpp, Aes256VaesAvx2.cpp, Aes256VaesAvx512.cpp):
// AES-256 over vector registers that hold L blocks each, with many blocks in flight. Each file is
// compiled for its instruction set and defines its register traits before instantiating the
// templates below. Traits: R and L; Load, Store, Xor; Broadcast (a block on every lane); Keys (the
// round keys of a schedule on every lane); Enc, EncLast, Dec, DecLast; XtsTweaks (made from the
// first tweak of a unit on every lane, called with k = 0, 1, ... for register k of the unit);
// PARK_TWEAKS; CounterLanes, CounterStep, AddCounter; Wipe (clears every register the file's code
// may use: each table entry calls it before it returns, since the registers hold round keys and
// tweaks; once per call, not per block).
// Everything here has internal linkage, so that no function built for one instruction set can
// stand in for the same function of another file.
//
// The context's schedules are the FIPS-197 byte order that AESENC expects; the decryption
// schedule is the one of the equivalent inverse cipher, as AESDEC expects.
#pragma once
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/Aes256.h"
#include "crypto/VectorWipe.h"

namespace Tessel::detail {
namespace {

constexpr int ROUNDS = 14;
constexpr int GROUP = 8; // registers in flight

// One block per register: AES-NI on SSE registers.
struct Lanes128 {
    using R = __m128i;
    static constexpr int L = 1;
    static R Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(std::uint8_t* p, R r) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), r); }
    static R Xor(R a, R b) { return _mm_xor_si128(a, b); }
    static R Broadcast(const std::uint8_t* p) { return Load(p); }
    // With only 16 registers the round keys are read from the context at each use (a memory
    // operand), which leaves the registers to the blocks in flight.
    struct Keys {
        const __m128i* schedule;
        explicit Keys(const std::uint8_t (*s)[16]) : schedule(reinterpret_cast<const __m128i*>(s)) {}
        R operator[](int r) const { return _mm_load_si128(schedule + r); }
    };
    static R Enc(R a, R k) { return _mm_aesenc_si128(a, k); }
    static R EncLast(R a, R k) { return _mm_aesenclast_si128(a, k); }
    static R Dec(R a, R k) { return _mm_aesdec_si128(a, k); }
    static R DecLast(R a, R k) { return _mm_aesdeclast_si128(a, k); }
    static constexpr void (*Wipe)() = &WipeXmm;

    // The tweaks of a unit in block order: T, then each the previous one times x (both 64-bit
    // halves shifted left by one; bit 63 moves into bit 64, bit 127 folds back as 0x87, taken
    // from the sign words moved into place and masked). A chain, but cheaper than independent
    // products, and the rounds of earlier blocks cover its latency.
    struct XtsTweaks {
        R current;
        explicit XtsTweaks(R t) : current(t) {}
        R operator()(int k)
        {
            if (k != 0) {
                const R signs = _mm_srai_epi32(current, 31);
                const R carry = _mm_and_si128(_mm_shuffle_epi32(signs, 0x13), _mm_set_epi32(0, 1, 0, 0x87));
                current = _mm_xor_si128(_mm_slli_epi64(current, 1), carry);
            }
            return current;
        }
    };

    // With 16 registers the tweaks of the blocks in flight wait in memory, not in registers.
    static constexpr bool PARK_TWEAKS = true;

    // Register k of a group: the counter offsets k * L + lane; CounterStep(n): n on every lane.
    static R CounterLanes(int k) { return _mm_set_epi64x(0, k); }
    static R CounterStep(int n) { return _mm_set_epi64x(0, n); }
    // Adds to the first 64-bit half of every block; the carry stays inside it.
    static R AddCounter(R c, R n) { return _mm_add_epi64(c, n); }
};

// N registers through all rounds, round by round, so that the rounds of different blocks overlap.
template <class V, int N, bool DECRYPT>
inline void Rounds(typename V::R* d, const typename V::Keys& k)
{
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i)
        d[i] = V::Xor(d[i], k[0]);
#pragma GCC unroll 13
    for (int r = 1; r < ROUNDS; ++r) {
#pragma GCC unroll 16
        for (int i = 0; i < N; ++i)
            d[i] = DECRYPT ? V::Dec(d[i], k[r]) : V::Enc(d[i], k[r]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i)
        d[i] = DECRYPT ? V::DecLast(d[i], k[ROUNDS]) : V::EncLast(d[i], k[ROUNDS]);
}

// ---- Single blocks -------------------------------------------------------------------------

template <bool DECRYPT>
inline __m128i CryptOne(const Aes256Context& ctx, __m128i block)
{
    const Lanes128::Keys k(DECRYPT ? ctx.decryptionKeys : ctx.encryptionKeys);
    Rounds<Lanes128, 1, DECRYPT>(&block, k);
    return block;
}

void Encrypt1(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16])
{
    Lanes128::Store(out, CryptOne<false>(ctx, Lanes128::Load(in)));
}

// out = E(a xor b)
void EncryptXor1(const Aes256Context& ctx, const std::uint8_t a[16], const std::uint8_t b[16], std::uint8_t out[16])
{
    Lanes128::Store(out, CryptOne<false>(ctx, _mm_xor_si128(Lanes128::Load(a), Lanes128::Load(b))));
}

void Decrypt1(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16])
{
    Lanes128::Store(out, CryptOne<true>(ctx, Lanes128::Load(in)));
}

// out = D(in) xor x
void DecryptXor1(const Aes256Context& ctx, const std::uint8_t x[16], const std::uint8_t in[16], std::uint8_t out[16])
{
    const __m128i p = CryptOne<true>(ctx, Lanes128::Load(in));
    Lanes128::Store(out, _mm_xor_si128(p, Lanes128::Load(x)));
}

// The single-block entries of a table: the block, then the registers cleared.
template <class V>
void EncryptOne(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16])
{
    WipeOnReturn<V::Wipe> clearRegisters;
    Encrypt1(ctx, in, out);
}

template <class V>
void EncryptXorOne(const Aes256Context& ctx, const std::uint8_t a[16], const std::uint8_t b[16], std::uint8_t out[16])
{
    WipeOnReturn<V::Wipe> clearRegisters;
    EncryptXor1(ctx, a, b, out);
}

template <class V>
void DecryptOne(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16])
{
    WipeOnReturn<V::Wipe> clearRegisters;
    Decrypt1(ctx, in, out);
}

template <class V>
void DecryptXorOne(const Aes256Context& ctx, const std::uint8_t x[16], const std::uint8_t in[16], std::uint8_t out[16])
{
    WipeOnReturn<V::Wipe> clearRegisters;
    DecryptXor1(ctx, x, in, out);
}

// ---- Bulk ---------------------------------------------------------------------------------

// While n allows, N registers of blocks in flight, then N / 2, ... 1.
template <class V, int N>
inline void EncryptRest(const typename V::Keys& k, const std::uint8_t*& in, std::uint8_t*& out, std::size_t& n)
{
    using R = typename V::R;
    constexpr std::size_t BYTES = 16 * V::L;
    if (n >= N * V::L) {
        R d[N];
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i)
            d[i] = V::Load(in + i * BYTES);
        Rounds<V, N, false>(d, k);
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i)
            V::Store(out + i * BYTES, d[i]);
        in += N * BYTES;
        out += N * BYTES;
        n -= N * V::L;
    }
    if constexpr (N > 1)
        EncryptRest<V, N / 2>(k, in, out, n);
}

// out_i <- E(in_i)
template <class V>
void EncryptBlocks(const Aes256Context& ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t n)
{
    WipeOnReturn<V::Wipe> clearRegisters;
    using R = typename V::R;
    constexpr std::size_t BYTES = 16 * V::L;
    const typename V::Keys k(ctx.encryptionKeys);
    for (; n >= GROUP * V::L; n -= GROUP * V::L, in += GROUP * BYTES, out += GROUP * BYTES) {
        R d[GROUP];
#pragma GCC unroll 16
        for (int i = 0; i < GROUP; ++i)
            d[i] = V::Load(in + i * BYTES);
        Rounds<V, GROUP, false>(d, k);
#pragma GCC unroll 16
        for (int i = 0; i < GROUP; ++i)
            V::Store(out + i * BYTES, d[i]);
    }
    // The rest with as many registers in flight as it fills: 4, 2, 1.
    EncryptRest<V, GROUP / 2>(k, in, out, n);
    for (; n != 0; --n, in += 16, out += 16)
        Encrypt1(ctx, in, out);
}

// One 512-byte unit: C <- E(P xor T) xor T (or D for decryption), tweak(i) giving the tweaks of
// register i. Where registers are few, the tweaks of a group are parked on the stack while the
// rounds run (the barrier keeps the compiler from holding them in registers and spilling the
// blocks instead).
template <class V, bool DECRYPT, class Tweak>
inline void CryptUnit(const typename V::Keys& k, Tweak&& tweak, const std::uint8_t* in, std::uint8_t* out,
                      typename V::R* park)
{
    using R = typename V::R;
    constexpr int NR = 32 / V::L;
    constexpr std::size_t BYTES = 16 * V::L;
#pragma GCC unroll 4
    for (int g = 0; g < NR; g += GROUP) {
        R d[GROUP];
        R tw[GROUP];
#pragma GCC unroll 16
        for (int i = 0; i < GROUP; ++i) {
            const R t = tweak(g + i);
            d[i] = V::Xor(V::Load(in + (g + i) * BYTES), t);
            if (V::PARK_TWEAKS)
                park[i] = t;
            else
                tw[i] = t;
        }
        if (V::PARK_TWEAKS)
            asm volatile("" : : "r"(park) : "memory");
        Rounds<V, GROUP, DECRYPT>(d, k);
#pragma GCC unroll 16
        for (int i = 0; i < GROUP; ++i)
            V::Store(out + (g + i) * BYTES, V::Xor(d[i], V::PARK_TWEAKS ? park[i] : tw[i]));
    }
}

// The parking area of the tweaks, wiped when the call ends (the barrier keeps the stores).
template <class V>
struct Park {
    typename V::R slot[V::PARK_TWEAKS ? GROUP : 1];
    ~Park()
    {
        if (V::PARK_TWEAKS) {
            std::memset(slot, 0, sizeof slot);
            asm volatile("" : : "r"(slot) : "memory");
        }
    }
};

template <class V, bool DECRYPT>
void XtsUnits(const Aes256Context& ctx, const std::uint8_t* tweaks, const std::uint8_t* in, std::uint8_t* out,
              std::size_t units)
{
    WipeOnReturn<V::Wipe> clearRegisters; // declared first: runs after the parking area is wiped
    const typename V::Keys k(DECRYPT ? ctx.decryptionKeys : ctx.encryptionKeys);
    Park<V> park;
    for (std::size_t u = 0; u < units; ++u) {
        CryptUnit<V, DECRYPT>(k, typename V::XtsTweaks(V::Broadcast(tweaks + 16 * u)), in + 512 * u, out + 512 * u,
                              park.slot);
    }
}

template <class V, bool DECRYPT>
void LrwUnits(const Aes256Context& ctx, const std::uint8_t* bases, const std::uint8_t* offsets, const std::uint8_t* in,
              std::uint8_t* out, std::size_t units)
{
    using R = typename V::R;
    WipeOnReturn<V::Wipe> clearRegisters;
    const typename V::Keys k(DECRYPT ? ctx.decryptionKeys : ctx.encryptionKeys);
    Park<V> park;
    for (std::size_t u = 0; u < units; ++u) {
        const R base = V::Broadcast(bases + 16 * u);
        CryptUnit<V, DECRYPT>(
            k, [&](int i) { return V::Xor(base, V::Load(offsets + 16 * V::L * i)); }, in + 512 * u, out + 512 * u,
            park.slot);
    }
}

// Counter mode: block i of the output is E(counter + i), the addition made on the first 8 bytes
// of the counter as a little-endian number modulo 2^64; the counter ends advanced by n.
template <class V>
void Ctr(const Aes256Context& ctx, std::uint8_t counter[16], std::uint8_t* out, std::size_t n)
{
    using R = typename V::R;
    constexpr std::size_t BYTES = 16 * V::L;
    WipeOnReturn<V::Wipe> clearRegisters;
    const typename V::Keys k(ctx.encryptionKeys);
    R c = V::Broadcast(counter);
    R lane[GROUP];
#pragma GCC unroll 16
    for (int i = 0; i < GROUP; ++i)
        lane[i] = V::CounterLanes(i);
    const R step = V::CounterStep(GROUP * V::L);
    std::size_t done = 0;
    for (; n - done >= GROUP * V::L; done += GROUP * V::L, out += GROUP * BYTES) {
        R d[GROUP];
#pragma GCC unroll 16
        for (int i = 0; i < GROUP; ++i)
            d[i] = V::AddCounter(c, lane[i]);
        Rounds<V, GROUP, false>(d, k);
#pragma GCC unroll 16
        for (int i = 0; i < GROUP; ++i)
            V::Store(out + i * BYTES, d[i]);
        c = V::AddCounter(c, step);
    }
    std::uint64_t low;
    std::memcpy(&low, counter, 8);
    std::uint8_t block[16];
    std::memcpy(block + 8, counter + 8, 8);
    for (; done < n; ++done, out += 16) {
        const std::uint64_t value = low + done;
        std::memcpy(block, &value, 8);
        Encrypt1(ctx, block, out);
    }
    low += n;
    std::memcpy(counter, &low, 8);
}

} // namespace
} // namespace Tessel::detail
