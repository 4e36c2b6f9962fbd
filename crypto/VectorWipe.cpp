#include "crypto/VectorWipe.h"

#include "crypto/CryptoKernels.h"

namespace Tessel {

// Out of line, so that every caller treats all vector registers as changed by the call anyway.
__attribute__((noinline)) void WipeVectorRegisters()
{
#if defined(__x86_64__)
    const detail::CpuFeatures& f = detail::DetectedCpuFeatures();
    if (f.zmmState)
        detail::WipeZmm();
    else if (f.ymmState)
        detail::WipeYmm();
    else
        detail::WipeXmm();
#endif
}

} // namespace Tessel
