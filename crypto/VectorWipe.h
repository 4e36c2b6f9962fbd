// Clearing of vector registers after code that held keys, round keys or key-derived tweaks in
// them: the registers keep their contents after a function returns, and the system saves them with
// the thread (into a core dump too) until other code happens to overwrite them.
//
// The inline forms are for the fast paths, each of which knows the registers it is built for;
// they are asm statements that name every register they clear, with a memory clobber, so that the
// compiler neither drops them nor moves work of the routine past them. WipeVectorRegisters clears
// every vector register of the processor, for code that cannot know which registers the compiler
// or the C library used for it. Once per call of a bulk routine, never per block.
#pragma once

namespace Tessel {

// All vector registers this processor has: zmm0-31, ymm0-15 or xmm0-15. Does nothing on
// processors other than x86-64.
void WipeVectorRegisters();

#if defined(__x86_64__)
namespace detail {

// xmm0-15, with SSE instructions (code built without AVX leaves the upper halves alone).
inline __attribute__((always_inline)) void WipeXmm()
{
    asm volatile("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
                 "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
                 "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
                 "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15"
                 :
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                   "xmm12", "xmm13", "xmm14", "xmm15", "memory");
}

// The wider forms clear each register by a VEX or EVEX write of its low 128 bits, which zeroes the
// rest of it: zeroing idioms, which the processor resolves without executing them. (VZEROALL, a
// microcoded instruction, made 64 KiB XTS-AES requests about 8% slower; these, about 1%.)
// VZEROUPPER then marks the upper halves clean, as the compiler does when AVX code returns.
#define TESSEL_CLEAR_0_TO_15                            \
    ".irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\t" \
    "vpxor %%xmm\\n, %%xmm\\n, %%xmm\\n\n\t"            \
    ".endr\n\t"

// ymm0-15 whole (and zmm0-15 where the processor has them).
__attribute__((target("avx"))) inline void WipeYmm()
{
    asm volatile(TESSEL_CLEAR_0_TO_15 "vzeroupper"
                 :
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                   "xmm12", "xmm13", "xmm14", "xmm15", "memory");
}

// zmm0-31 (the EVEX forms on xmm registers need AVX-512 VL besides F).
__attribute__((target("avx512f,avx512vl"))) inline void WipeZmm()
{
    asm volatile(TESSEL_CLEAR_0_TO_15 ".irp n, 16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n\t"
                                      "vpxord %%xmm\\n, %%xmm\\n, %%xmm\\n\n\t"
                                      ".endr\n\t"
                                      "vzeroupper"
                 :
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
                   "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22",
                   "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31", "memory");
}

#undef TESSEL_CLEAR_0_TO_15

// Clears the registers of W (WipeXmm, WipeYmm or WipeZmm) when the scope ends, on every path.
template <void (*W)()>
struct WipeOnReturn {
    WipeOnReturn() = default;
    WipeOnReturn(const WipeOnReturn&) = delete;
    WipeOnReturn& operator=(const WipeOnReturn&) = delete;
    ~WipeOnReturn() { W(); }
};

} // namespace detail
#endif

} // namespace Tessel
