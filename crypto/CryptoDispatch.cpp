// The processor's features (CPUID, and XGETBV for the register state the system saves) and the
// level in force. Each library picks its own tables from these (CipherDispatch, HashDispatch).
#include "crypto/CryptoDispatch.h"

#include "crypto/CryptoKernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QUILLON_X86 1
#endif

namespace Tessel {

namespace {

detail::CpuFeatures Detect()
{
    detail::CpuFeatures f;
#ifdef QUILLON_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    f.pclmul = (c >> 1) & 1;
    f.ssse3 = (c >> 9) & 1;
    f.sse41 = (c >> 19) & 1;
    f.aes = (c >> 25) & 1;
    const bool osxsave = (c >> 27) & 1;
    const bool avx = (c >> 28) & 1;
    std::uint64_t xcr0 = 0;
    if (osxsave) {
        unsigned lo = 0, hi = 0;
        asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = std::uint64_t{hi} << 32 | lo;
    }
    const bool osAvx = avx && (xcr0 & 0x6) == 0x6;        // XMM and YMM state
    const bool osAvx512 = osAvx && (xcr0 & 0xE0) == 0xE0; // opmask and all of ZMM
    unsigned b7 = 0, c7 = 0;
    if (__get_cpuid_max(0, nullptr) >= 7)
        __cpuid_count(7, 0, a, b7, c7, d);
    f.sha = (b7 >> 29) & 1;
    f.avx2 = osAvx && ((b7 >> 5) & 1);
    f.vaes = osAvx && ((c7 >> 9) & 1);
    f.vpclmul = osAvx && ((c7 >> 10) & 1);
    f.avx512 = osAvx512 && ((b7 >> 16) & 1) && ((b7 >> 30) & 1) && ((b7 >> 31) & 1);
    f.ymmState = osAvx;
    f.zmmState = osAvx512 && ((b7 >> 16) & 1);
#endif
    return f;
}

CryptoLevel Highest(const detail::CpuFeatures& f)
{
#ifdef QUILLON_X86
    if (f.avx512)
        return CryptoLevel::Vector512;
    if (f.avx2)
        return CryptoLevel::Vector256;
    return CryptoLevel::Vector128; // x86-64 always has SSE2 for the interleaved code
#else
    (void)f;
    return CryptoLevel::Portable;
#endif
}

constexpr int UNSET = -1;
std::atomic<int> g_level{UNSET};

} // namespace

namespace detail {

const CpuFeatures& DetectedCpuFeatures()
{
    static const CpuFeatures features = Detect();
    return features;
}

} // namespace detail

CryptoLevel HighestCryptoLevel() { return Highest(detail::DetectedCpuFeatures()); }

CryptoLevel SetCryptoLevel(CryptoLevel wanted)
{
    const CryptoLevel highest = HighestCryptoLevel();
    const CryptoLevel level = wanted > highest ? highest : wanted;
    g_level.store(static_cast<int>(level), std::memory_order_relaxed);
    return level;
}

CryptoLevel CurrentCryptoLevel()
{
    const int level = g_level.load(std::memory_order_relaxed);
    if (level != UNSET)
        return static_cast<CryptoLevel>(level);
    const char* env = std::getenv("QUILLON_CRYPTO");
    const bool portable = env && std::strcmp(env, "portable") == 0;
    const int initial = static_cast<int>(portable ? CryptoLevel::Portable : HighestCryptoLevel());
    // A SetCryptoLevel made in the meantime wins over the initial choice.
    int expected = UNSET;
    if (g_level.compare_exchange_strong(expected, initial, std::memory_order_relaxed))
        return static_cast<CryptoLevel>(initial);
    return static_cast<CryptoLevel>(expected);
}

} // namespace Tessel
