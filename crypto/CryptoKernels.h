// Internal to the crypto library: the tables of fast-path functions that CryptoDispatch chooses
// from, and the bulk operations the sector engines and the fill hand whole requests to.
// A null table means: run the portable code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/Aes256.h"
#include "crypto/Twofish256.h"

namespace Tessel::detail {

inline constexpr std::size_t UNIT_BYTES = 512;
inline constexpr std::size_t UNIT_BLOCKS = UNIT_BYTES / 16;

// Bulk operations over whole 512-byte units of one cipher. in and out may be the same buffer;
// otherwise they must not overlap.
template <class Context>
struct SectorKernels {
    // out_i <- E(in_i) for n blocks (the XTS tweak encryption)
    void (*encryptBlocks)(const Context& ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks);
    // XTS: block j of unit i has the tweak T = tweaks[i] * x^j in GF(2^128).
    //   C <- E(P xor T) xor T,  P <- D(C xor T) xor T
    void (*xtsEncrypt)(const Context& ctx, const std::uint8_t* tweaks, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t units);
    void (*xtsDecrypt)(const Context& ctx, const std::uint8_t* tweaks, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t units);
    // LRW: block j of unit i has the tweak T = bases[i] xor offsets[j] (offsets: 32 blocks).
    void (*lrwEncrypt)(const Context& ctx, const std::uint8_t* bases, const std::uint8_t* offsets,
                       const std::uint8_t* in, std::uint8_t* out, std::size_t units);
    void (*lrwDecrypt)(const Context& ctx, const std::uint8_t* bases, const std::uint8_t* offsets,
                       const std::uint8_t* in, std::uint8_t* out, std::size_t units);
};

struct AesKernels {
    const char* name;
    // The single-block forms of Aes256.h (the in-place ones pass the same block twice).
    void (*encrypt)(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16]);
    void (*encryptXor)(const Aes256Context& ctx, const std::uint8_t a[16], const std::uint8_t b[16],
                       std::uint8_t out[16]);
    void (*decrypt)(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16]);
    void (*decryptXor)(const Aes256Context& ctx, const std::uint8_t x[16], const std::uint8_t in[16],
                       std::uint8_t out[16]);
    SectorKernels<Aes256Context> sectors;
    // Counter mode as in Aes256Ctr.h: n blocks of keystream, the counter advanced by n.
    void (*ctr)(const Aes256Context& ctx, std::uint8_t counter[16], std::uint8_t* out, std::size_t blocks);
};

struct TwofishKernels {
    const char* name;
    SectorKernels<Twofish256Context> sectors;
};

struct Sha256Kernels {
    const char* name;
    // Absorbs n consecutive 64-byte blocks into the chaining value.
    void (*compress)(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t n);
    // PBKDF2-HMAC-SHA-256 rounds on `chains` (1 or 2) independent output blocks at once.
    // inner/outer: chaining values after K0 xor ipad and K0 xor opad. For each chain c, `rounds`
    // times: U_c <- HMAC(P, U_c); T_c <- T_c xor U_c. u and t hold 32 bytes per chain.
    void (*pbkdf2Rounds)(const std::uint32_t inner[8], const std::uint32_t outer[8], std::uint8_t* u, std::uint8_t* t,
                         std::uint32_t chains, std::uint32_t rounds);
    // DeriveKeyV3's rounds, `rounds` times T <- T xor SHA-256(P || T): `state` is the chaining value
    // after P's whole blocks, `rest` (< 64) the bytes of P after them, `length` the byte length of P.
    void (*v3Rounds)(const std::uint32_t state[8], const std::uint8_t* rest, std::uint32_t restLength,
                     std::uint64_t length, std::uint8_t T[32], std::uint32_t rounds);
};

// What the processor offers to the fast paths (and the system saves across context switches).
struct CpuFeatures {
    bool aes = false, pclmul = false, ssse3 = false, sse41 = false, sha = false;
    bool avx2 = false, vaes = false, vpclmul = false;
    bool avx512 = false; // F, VL and BW
    // The registers the system saves with a thread beyond xmm0-15: ymm0-15 (AVX), zmm0-31 (AVX-512 F).
    bool ymmState = false, zmmState = false;
};
const CpuFeatures& DetectedCpuFeatures();

// The tables of the level in force; null means portable.
const AesKernels* AesFast();
const TwofishKernels* TwofishFast();
const Sha256Kernels* Sha256Fast();

inline const SectorKernels<Aes256Context>* FastSectorKernels(const Aes256Context&)
{
    const AesKernels* k = AesFast();
    return k ? &k->sectors : nullptr;
}

inline const SectorKernels<Twofish256Context>* FastSectorKernels(const Twofish256Context&)
{
    const TwofishKernels* k = TwofishFast();
    return k ? &k->sectors : nullptr;
}

// Provided by the fast-path files; only ever called when the processor has their features.
extern const AesKernels AES_NI_KERNELS;            // AES-NI, SSE4.1
extern const AesKernels AES_VAES256_KERNELS;       // VAES, VPCLMULQDQ, AVX2
extern const AesKernels AES_VAES512_KERNELS;       // VAES, VPCLMULQDQ, AVX-512 F/VL/BW
extern const TwofishKernels TWOFISH_MULTI_KERNELS; // several blocks interleaved, plain x86-64
extern const Sha256Kernels SHA256_NI_KERNELS;      // SHA-NI, SSE4.1

} // namespace Tessel::detail
