// The SHA-256 table for each level, by what the processor has.
#include "crypto/CryptoDispatch.h"
#include "crypto/CryptoKernels.h"

namespace Tessel::detail {

namespace {

struct HashTables {
    const Sha256Kernels* sha[4] = {};
};

HashTables Build()
{
    HashTables t;
#ifdef QUILLON_CRYPTO_X86
    const CpuFeatures& f = DetectedCpuFeatures();
    const int highest = static_cast<int>(HighestCryptoLevel());
    // The choice does not depend on vector width: levels 1 to highest share one table, or stay
    // null when a feature is absent.
    for (int level = 1; level <= highest; ++level)
        if (f.sha && f.ssse3 && f.sse41)
            t.sha[level] = &SHA256_NI_KERNELS;
#endif
    return t;
}

const HashTables& Tables()
{
    // The static is initialised once even when several threads make the first call together.
    static const HashTables tables = Build();
    return tables;
}

} // namespace

const Sha256Kernels* Sha256Fast() { return Tables().sha[static_cast<int>(CurrentCryptoLevel())]; }

} // namespace Tessel::detail
