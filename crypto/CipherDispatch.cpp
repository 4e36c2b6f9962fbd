// The AES and Twofish tables for each level, by what the processor has.
#include "crypto/CryptoDispatch.h"
#include "crypto/CryptoKernels.h"

namespace Tessel::detail {

namespace {

// Both arrays are indexed by the numeric value of CryptoLevel, 0 to 3. Entry 0 is never filled, so
// Portable gives null.
struct CipherTables {
    const AesKernels* aes[4] = {};
    const TwofishKernels* twofish[4] = {};
};

CipherTables Build()
{
    CipherTables t;
#ifdef QUILLON_CRYPTO_X86
    const CpuFeatures& f = DetectedCpuFeatures();
    const int highest = static_cast<int>(HighestCryptoLevel());
    // Later tests overwrite earlier ones, so the widest usable kernel wins. A processor with
    // AES-NI and AVX-512 but no VAES keeps AES_NI_KERNELS even at level 3.
    for (int level = 1; level <= highest; ++level) {
        t.twofish[level] = &TWOFISH_MULTI_KERNELS;
        if (f.aes && f.sse41)
            t.aes[level] = &AES_NI_KERNELS;
        if (level >= 2 && f.aes && f.vaes && f.vpclmul && f.avx2)
            t.aes[level] = &AES_VAES256_KERNELS;
        if (level >= 3 && f.aes && f.vaes && f.vpclmul && f.avx512)
            t.aes[level] = &AES_VAES512_KERNELS;
    }
#endif
    return t;
}

const CipherTables& Tables()
{
    // Built once, on first use; the level is read again on each lookup, so SetCryptoLevel needs no
    // rebuild.
    static const CipherTables tables = Build();
    return tables;
}

} // namespace

const AesKernels* AesFast() { return Tables().aes[static_cast<int>(CurrentCryptoLevel())]; }
const TwofishKernels* TwofishFast() { return Tables().twofish[static_cast<int>(CurrentCryptoLevel())]; }

} // namespace Tessel::detail
