#include "crypto/VectorWipe.h"

#include "crypto/CryptoKernels.h"

namespace Tessel {

namespace {

#if defined(__x86_64__)
// zmm0-31 on a processor with AVX-512 F but not VL: 512-bit writes for zmm16-31.
__attribute__((target("avx512f"))) void WipeZmmWithoutVl()
{
    asm volatile("vzeroall\n\t"
                 ".irp n, 16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n\t"
                 "vpxord %%zmm\\n, %%zmm\\n, %%zmm\\n\n\t"
                 ".endr"
                 :
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                   "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22",
                   "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31", "memory");
}
#endif

} // namespace

// Out of line, so that every caller treats all vector registers as changed by the call anyway.
__attribute__((noinline)) void WipeVectorRegisters()
{
#if defined(__x86_64__)
    const detail::CpuFeatures& f = detail::DetectedCpuFeatures();
    if (f.zmmState && f.avx512)
        detail::WipeZmm();
    else if (f.zmmState)
        WipeZmmWithoutVl();
    else if (f.ymmState)
        detail::WipeYmm();
    else
        detail::WipeXmm();
#endif
}

} // namespace Tessel
