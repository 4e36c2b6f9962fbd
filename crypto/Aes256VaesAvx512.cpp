// AES-256 with VAES on 512-bit registers: four blocks per register, eight registers in flight,
// so that one 512-byte unit is a single group. The 32 XTS tweaks of a unit are computed directly
// from its first tweak (T * x^j by a shift and a carry-less multiplication, no chain).
// Compiled with -maes -mvaes -mvpclmulqdq -mavx512f -mavx512vl -mavx512bw; called only when the
// processor and the system support all of them.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12's AVX-512 intrinsics start some results from a deliberately undefined register and
// then warn about it when inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "crypto/Aes256Lanes.h"
#include "crypto/CryptoKernels.h"

namespace Tessel::detail {
namespace {

struct Lanes512 {
    using R = __m512i;
    static constexpr int L = 4;
    static R Load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
    static void Store(std::uint8_t* p, R r) { _mm512_storeu_si512(p, r); }
    static R Xor(R a, R b) { return _mm512_xor_si512(a, b); }
    static R Broadcast(const std::uint8_t* p)
    {
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // 32 registers: all 15 round keys stay in registers.
    struct Keys {
        R k[15];
        explicit Keys(const std::uint8_t (*s)[16])
        {
#pragma GCC unroll 15
            for (int r = 0; r < 15; ++r)
                k[r] = Broadcast(s[r]);
        }
        R operator[](int r) const { return k[r]; }
    };
    static R Enc(R a, R k) { return _mm512_aesenc_epi128(a, k); }
    static R EncLast(R a, R k) { return _mm512_aesenclast_epi128(a, k); }
    static R Dec(R a, R k) { return _mm512_aesdec_epi128(a, k); }
    static R DecLast(R a, R k) { return _mm512_aesdeclast_epi128(a, k); }
    static constexpr void (*Wipe)() = &WipeZmm;

    // Every lane t * x^s for its own s < 56: both halves shifted left by s; the bits pushed out
    // of the low half enter the high half, those pushed out of the high half fold back times 0x87.
    static R MulXPower(R t, R s)
    {
        const R shifted = _mm512_sllv_epi64(t, s);
        const R out = _mm512_srlv_epi64(t, _mm512_sub_epi64(_mm512_set1_epi64(64), s));
        const R intoHigh = _mm512_bslli_epi128(out, 8);
        const R folded = _mm512_clmulepi64_epi128(out, _mm512_set_epi64(0, 0x87, 0, 0x87, 0, 0x87, 0, 0x87), 0x01);
        return _mm512_ternarylogic_epi64(shifted, intoHigh, folded, 0x96);
    }

    // Register k holds the tweaks of blocks 4k .. 4k + 3.
    // Register k of a unit holds the tweaks of blocks 4k .. 4k + 3, each computed from T.
    struct XtsTweaks {
        R t;
        explicit XtsTweaks(R first) : t(first) {}
        R operator()(int k) const
        {
            const long long j = 4 * k;
            return MulXPower(t, _mm512_set_epi64(j + 3, j + 3, j + 2, j + 2, j + 1, j + 1, j, j));
        }
    };

    // 32 registers hold the blocks, the tweaks and the round keys of a unit together.
    static constexpr bool PARK_TWEAKS = false;

    static R CounterLanes(int k)
    {
        const long long j = 4 * k;
        return _mm512_set_epi64(0, j + 3, 0, j + 2, 0, j + 1, 0, j);
    }
    static R CounterStep(int n) { return _mm512_set_epi64(0, n, 0, n, 0, n, 0, n); }
    static R AddCounter(R c, R n) { return _mm512_add_epi64(c, n); }
};

} // namespace

extern const AesKernels AES_VAES512_KERNELS = {
    "vaes512",
    &EncryptOne<Lanes512>,
    &EncryptXorOne<Lanes512>,
    &DecryptOne<Lanes512>,
    &DecryptXorOne<Lanes512>,
    {
        &EncryptBlocks<Lanes512>,
        &XtsUnits<Lanes512, false>,
        &XtsUnits<Lanes512, true>,
        &LrwUnits<Lanes512, false>,
        &LrwUnits<Lanes512, true>,
    },
    &Ctr<Lanes512>,
};

} // namespace Tessel::detail
