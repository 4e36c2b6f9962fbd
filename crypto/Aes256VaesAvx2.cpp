// AES-256 with VAES on 256-bit registers: two blocks per register, eight registers in flight.
// The 32 XTS tweaks of a unit are computed directly from its first tweak, as in the 512-bit file.
// Compiled with -maes -mvaes -mvpclmulqdq -mavx2; called only when the processor and the system
// support all of them.
#include "crypto/Aes256Lanes.h"
#include "crypto/CryptoKernels.h"

namespace Tessel::detail {
namespace {

struct Lanes256 {
    using R = __m256i;
    static constexpr int L = 2;
    static R Load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(std::uint8_t* p, R r) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), r); }
    static R Xor(R a, R b) { return _mm256_xor_si256(a, b); }
    static R Broadcast(const std::uint8_t* p)
    {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // 16 registers: a round key is broadcast from the context at each use, which leaves the
    // registers to the blocks in flight.
    struct Keys {
        const std::uint8_t (*schedule)[16];
        explicit Keys(const std::uint8_t (*s)[16]) : schedule(s) {}
        R operator[](int r) const { return Broadcast(schedule[r]); }
    };
    static R Enc(R a, R k) { return _mm256_aesenc_epi128(a, k); }
    static R EncLast(R a, R k) { return _mm256_aesenclast_epi128(a, k); }
    static R Dec(R a, R k) { return _mm256_aesdec_epi128(a, k); }
    static R DecLast(R a, R k) { return _mm256_aesdeclast_epi128(a, k); }
    static constexpr void (*Wipe)() = &WipeYmm;

    // Every lane t * x^s for its own s < 56 (see the 512-bit file).
    static R MulXPower(R t, R s)
    {
        const R shifted = _mm256_sllv_epi64(t, s);
        const R out = _mm256_srlv_epi64(t, _mm256_sub_epi64(_mm256_set1_epi64x(64), s));
        const R intoHigh = _mm256_bslli_epi128(out, 8);
        const R folded = _mm256_clmulepi64_epi128(out, _mm256_set_epi64x(0, 0x87, 0, 0x87), 0x01);
        return _mm256_xor_si256(_mm256_xor_si256(shifted, intoHigh), folded);
    }

    // Register k holds the tweaks of blocks 2k and 2k + 1.
    // Register k of a unit holds the tweaks of blocks 2k and 2k + 1, each computed from T.
    struct XtsTweaks {
        R t;
        explicit XtsTweaks(R first) : t(first) {}
        R operator()(int k) const
        {
            const long long j = 2 * k;
            return MulXPower(t, _mm256_set_epi64x(j + 1, j + 1, j, j));
        }
    };

    // With 16 registers the tweaks of the blocks in flight wait in memory, not in registers.
    static constexpr bool PARK_TWEAKS = true;

    static R CounterLanes(int k)
    {
        const long long j = 2 * k;
        return _mm256_set_epi64x(0, j + 1, 0, j);
    }
    static R CounterStep(int n) { return _mm256_set_epi64x(0, n, 0, n); }
    static R AddCounter(R c, R n) { return _mm256_add_epi64(c, n); }
};

} // namespace

extern const AesKernels AES_VAES256_KERNELS = {
    "vaes256",
    &EncryptOne<Lanes256>,
    &EncryptXorOne<Lanes256>,
    &DecryptOne<Lanes256>,
    &DecryptXorOne<Lanes256>,
    {
        &EncryptBlocks<Lanes256>,
        &XtsUnits<Lanes256, false>,
        &XtsUnits<Lanes256, true>,
        &LrwUnits<Lanes256, false>,
        &LrwUnits<Lanes256, true>,
    },
    &Ctr<Lanes256>,
};

} // namespace Tessel::detail
