// SHA-256 compression with the SHA extensions (SHA256RNDS2, SHA256MSG1, SHA256MSG2), and the
// PBKDF2-HMAC-SHA-256 rounds with two output blocks in flight: each round is two compressions of
// fixed-form blocks (U or the inner digest, then the padding of a 96-byte message), and the two
// chains of T_1 and T_2 are independent, so their instructions overlap.
// Compiled with -msha -msse4.1 -mssse3; called only when the processor has all three.
// Each entry clears xmm0-15 before it returns: the chaining values of HMAC and of DeriveKeyV3 stand
// for the password.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/CryptoKernels.h"
#include "crypto/Sha256Constants.h"
#include "crypto/VectorWipe.h"

namespace Tessel::detail {
namespace {

constexpr const std::uint32_t (&K)[64] = SHA256_ROUND_CONSTANTS;

// Byte order of the message words: big-endian words from memory.
inline __m128i ByteSwapMask() { return _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL); }

// The chaining value in the two registers SHA256RNDS2 works on: (F, E, B, A) and (H, G, D, C),
// lowest lane first.
struct State {
    __m128i abef;
    __m128i cdgh;
};

inline State FromWords(const std::uint32_t h[8])
{
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1); // CDAB
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    return {_mm_alignr_epi8(dcba, efgh, 8), _mm_blend_epi16(efgh, dcba, 0xF0)};
}

inline void ToWords(const State& s, std::uint32_t h[8])
{
    const __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// The digest H0..H7 as the message words W0..W7 of the next block: (A, B, C, D), (E, F, G, H).
inline void ToMessage(const State& s, __m128i& w0, __m128i& w1)
{
    w0 = _mm_shuffle_epi32(_mm_unpackhi_epi64(s.abef, s.cdgh), 0xB1);
    w1 = _mm_shuffle_epi32(_mm_unpacklo_epi64(s.abef, s.cdgh), 0xB1);
}

// C chains, one block each, message words given as four registers per chain (W0..W15).
// H_i <- H_i + working variables. Works on local copies, so that the state and the schedule stay
// in registers rather than going through memory between the rounds.
template <int C>
inline __attribute__((always_inline)) void Compress(State* state, __m128i (*message)[4])
{
    State s[C], saved[C];
    __m128i m[C][4];
#pragma GCC unroll 2
    for (int c = 0; c < C; ++c) {
        s[c] = saved[c] = state[c];
        for (int i = 0; i < 4; ++i)
            m[c][i] = message[c][i];
    }
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
        const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(K + 4 * g));
#pragma GCC unroll 2
        for (int c = 0; c < C; ++c) {
            __m128i* w = m[c];
            if (g >= 4) {
                // W[4g..4g+3] from W[4g-16..4g-1]: sigma0 terms by MSG1, the W[t-7] terms by the
                // aligned pair, sigma1 terms by MSG2.
                const __m128i t7 = _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4);
                const __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(w[(g - 4) & 3], w[(g - 3) & 3]), t7);
                w[g & 3] = _mm_sha256msg2_epu32(x, w[(g - 1) & 3]);
            }
            __m128i wk = _mm_add_epi32(w[g & 3], k);
            s[c].cdgh = _mm_sha256rnds2_epu32(s[c].cdgh, s[c].abef, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            s[c].abef = _mm_sha256rnds2_epu32(s[c].abef, s[c].cdgh, wk);
        }
    }
#pragma GCC unroll 2
    for (int c = 0; c < C; ++c) {
        state[c].abef = _mm_add_epi32(s[c].abef, saved[c].abef);
        state[c].cdgh = _mm_add_epi32(s[c].cdgh, saved[c].cdgh);
    }
}

void CompressBlocks(std::uint32_t h[8], const std::uint8_t* blocks, std::size_t n)
{
    WipeOnReturn<WipeXmm> clearRegisters;
    State s = FromWords(h);
    const __m128i swap = ByteSwapMask();
    for (; n != 0; --n, blocks += 64) {
        __m128i m[1][4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            m[0][i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), swap);
        Compress<1>(&s, m);
    }
    ToWords(s, h);
}

// For each chain: U <- HMAC(P, U) = SHA-256(K0^opad || SHA-256(K0^ipad || U)); T <- T xor U.
// Both messages are 96 bytes: the 32-byte value, 0x80, zeros, and the bit length 768.
template <int C>
void Rounds(const std::uint32_t inner[8], const std::uint32_t outer[8], std::uint8_t* u, std::uint8_t* t,
            std::uint32_t rounds)
{
    const State si = FromWords(inner);
    const State so = FromWords(outer);
    const __m128i swap = ByteSwapMask();
    const __m128i pad2 = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u)); // W8..W11
    const __m128i pad3 = _mm_set_epi32(768, 0, 0, 0);                           // W12..W15
    __m128i uw[C][2], tw[C][2];
    for (int c = 0; c < C; ++c) {
        for (int i = 0; i < 2; ++i) {
            uw[c][i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 32 * c + 16 * i)), swap);
            tw[c][i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 32 * c + 16 * i)), swap);
        }
    }
    for (std::uint32_t r = 0; r < rounds; ++r) {
        State s[C];
        __m128i m[C][4];
#pragma GCC unroll 2
        for (int c = 0; c < C; ++c) {
            s[c] = si;
            m[c][0] = uw[c][0];
            m[c][1] = uw[c][1];
            m[c][2] = pad2;
            m[c][3] = pad3;
        }
        Compress<C>(s, m);
#pragma GCC unroll 2
        for (int c = 0; c < C; ++c) {
            ToMessage(s[c], m[c][0], m[c][1]);
            m[c][2] = pad2;
            m[c][3] = pad3;
            s[c] = so;
        }
        Compress<C>(s, m);
#pragma GCC unroll 2
        for (int c = 0; c < C; ++c) {
            ToMessage(s[c], uw[c][0], uw[c][1]);
            tw[c][0] = _mm_xor_si128(tw[c][0], uw[c][0]);
            tw[c][1] = _mm_xor_si128(tw[c][1], uw[c][1]);
        }
    }
    for (int c = 0; c < C; ++c) {
        for (int i = 0; i < 2; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(u + 32 * c + 16 * i), _mm_shuffle_epi8(uw[c][i], swap));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 32 * c + 16 * i), _mm_shuffle_epi8(tw[c][i], swap));
        }
    }
}

void Pbkdf2Rounds(const std::uint32_t inner[8], const std::uint32_t outer[8], std::uint8_t* u, std::uint8_t* t,
                  std::uint32_t chains, std::uint32_t rounds)
{
    WipeOnReturn<WipeXmm> clearRegisters;
    if (chains == 2)
        Rounds<2>(inner, outer, u, t, rounds);
    else
        Rounds<1>(inner, outer, u, t, rounds);
}

// The message P || T is always the same length and only T changes, at byte `restLength` of the
// last one or two blocks. Those blocks are formed in registers: the fixed bytes (the rest of P, the
// padding and the length) as message words, OR the bytes of T moved into place by byte shuffles
// whose masks also make the words big-endian. The digest goes back into T the same way, so the
// chain never passes through memory.
template <int BLOCKS>
void V3Chain(const State& start, const std::uint8_t* fixed, std::uint32_t restLength, std::uint8_t T[32],
             std::uint32_t rounds)
{
    constexpr int WORDS = 4 * BLOCKS; // message registers
    const __m128i swap = ByteSwapMask();
    __m128i constant[WORDS], fromLow[WORDS], fromHigh[WORDS];
    alignas(16) std::uint8_t mask[2][16];
    for (int m = 0; m < WORDS; ++m) {
        constant[m] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(fixed + 16 * m)), swap);
        for (int p = 0; p < 16; ++p) {
            // byte p of a message register holds message byte 16m + (p with its word reversed)
            const std::uint32_t source = 16 * m + (p & ~3) + (3 - (p & 3));
            const bool inT = source >= restLength && source < restLength + 32;
            const std::uint32_t t = source - restLength;
            mask[0][p] = inT && t < 16 ? static_cast<std::uint8_t>(t) : 0x80;
            mask[1][p] = inT && t >= 16 ? static_cast<std::uint8_t>(t - 16) : 0x80;
        }
        fromLow[m] = _mm_load_si128(reinterpret_cast<const __m128i*>(mask[0]));
        fromHigh[m] = _mm_load_si128(reinterpret_cast<const __m128i*>(mask[1]));
    }
    __m128i tLow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T));
    __m128i tHigh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(T + 16));
    for (std::uint32_t r = 0; r < rounds; ++r) {
        State s = start;
#pragma GCC unroll 2
        for (int b = 0; b < BLOCKS; ++b) {
            __m128i m[1][4];
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i) {
                const int w = 4 * b + i;
                m[0][i] = _mm_or_si128(constant[w], _mm_or_si128(_mm_shuffle_epi8(tLow, fromLow[w]),
                                                                 _mm_shuffle_epi8(tHigh, fromHigh[w])));
            }
            Compress<1>(&s, m);
        }
        __m128i d0, d1;
        ToMessage(s, d0, d1);
        tLow = _mm_xor_si128(tLow, _mm_shuffle_epi8(d0, swap));
        tHigh = _mm_xor_si128(tHigh, _mm_shuffle_epi8(d1, swap));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(T), tLow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(T + 16), tHigh);
}

void V3Rounds(const std::uint32_t state[8], const std::uint8_t* rest, std::uint32_t restLength, std::uint64_t length,
              std::uint8_t T[32], std::uint32_t rounds)
{
    WipeOnReturn<WipeXmm> clearRegisters;
    // The fixed bytes of the last blocks: the rest of P, room for T, 0x80, zeros, the bit length.
    alignas(16) std::uint8_t fixed[128] = {};
    const int blocks = restLength + 32 + 9 <= 64 ? 1 : 2;
    for (std::uint32_t i = 0; i < restLength; ++i)
        fixed[i] = rest[i];
    fixed[restLength + 32] = 0x80;
    const std::uint64_t bits = (length + 32) * 8;
    for (int i = 0; i < 8; ++i)
        fixed[64 * blocks - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    const State start = FromWords(state);
    if (blocks == 1)
        V3Chain<1>(start, fixed, restLength, T, rounds);
    else
        V3Chain<2>(start, fixed, restLength, T, rounds);
    volatile std::uint8_t* wipe = fixed;
    for (std::size_t i = 0; i < sizeof fixed; ++i)
        wipe[i] = 0;
}

} // namespace

extern const Sha256Kernels SHA256_NI_KERNELS = {
    "sha-ni",
    &CompressBlocks,
    &Pbkdf2Rounds,
    &V3Rounds,
};

} // namespace Tessel::detail
