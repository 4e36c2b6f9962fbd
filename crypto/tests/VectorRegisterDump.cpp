#include "crypto/tests/VectorRegisterDump.h"

#include <cstring>

#if defined(__x86_64__)
// Plain stores of every register, written in assembly so that the compiler cannot place anything
// of its own between the caller's call and the stores. The instructions are those of the widest
// registers; the caller picks the one the processor runs.
extern "C" {
void TesselTestDumpXmm(std::uint8_t* out);
void TesselTestDumpYmm(std::uint8_t* out);
void TesselTestDumpZmm(std::uint8_t* out);
}

asm(R"(
    .pushsection .text
    .p2align 4
    .globl TesselTestDumpXmm
    .hidden TesselTestDumpXmm
    .type TesselTestDumpXmm, @function
TesselTestDumpXmm:
    endbr64
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    movdqu %xmm\n, \n*64(%rdi)
    .endr
    ret
    .size TesselTestDumpXmm, .-TesselTestDumpXmm

    .p2align 4
    .globl TesselTestDumpYmm
    .hidden TesselTestDumpYmm
    .type TesselTestDumpYmm, @function
TesselTestDumpYmm:
    endbr64
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15
    vmovdqu %ymm\n, \n*64(%rdi)
    .endr
    ret
    .size TesselTestDumpYmm, .-TesselTestDumpYmm

    .p2align 4
    .globl TesselTestDumpZmm
    .hidden TesselTestDumpZmm
    .type TesselTestDumpZmm, @function
TesselTestDumpZmm:
    endbr64
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    vmovdqu64 %zmm\n, \n*64(%rdi)
    .endr
    ret
    .size TesselTestDumpZmm, .-TesselTestDumpZmm
    .popsection
)");
#endif

namespace TesselTest {

VectorDumpFunction SelectVectorDump(int& count, int& width)
{
#if defined(__x86_64__)
    // These checks include the system's saving of the registers (XCR0).
    if (__builtin_cpu_supports("avx512f")) {
        count = 32;
        width = 64;
        return &TesselTestDumpZmm;
    }
    if (__builtin_cpu_supports("avx")) {
        count = 16;
        width = 32;
        return &TesselTestDumpYmm;
    }
    count = 16;
    width = 16;
    return &TesselTestDumpXmm;
#else
    count = 0;
    width = 0;
    return nullptr;
#endif
}

std::string FindInRegisters(const VectorRegisters& r, const std::uint8_t* needle)
{
    const char* name = r.width == 64 ? "zmm" : r.width == 32 ? "ymm" : "xmm";
    for (int i = 0; i < r.count; ++i)
        for (int at = 0; at + 16 <= r.width; ++at)
            if (std::memcmp(r.bytes[i] + at, needle, 16) == 0)
                return name + std::to_string(i) + " bytes " + std::to_string(at) + ".." + std::to_string(at + 15);
    return {};
}

} // namespace TesselTest
