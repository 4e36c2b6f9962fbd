// The calling thread's vector registers as they are right after a call, for the tests that check
// what crypto routines leave in them: xmm0-15, ymm0-15 or zmm0-31, the widest the processor and
// the system have.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/VectorWipe.h"

namespace TesselTest {

struct VectorRegisters {
    int count = 0; // registers dumped: 16 or 32
    int width = 0; // bytes of each: 16, 32 or 64
    alignas(64) std::uint8_t bytes[32][64] = {};
};

// Stores the registers into out[0..count) at 64 bytes apart; touches nothing else.
using VectorDumpFunction = void (*)(std::uint8_t* out);

// The dump of this processor's widest registers and their count and width; null where the
// processor is not x86-64.
VectorDumpFunction SelectVectorDump(int& count, int& width);

// Runs call, then dumps the registers at once: nothing runs between the return and the dump.
template <class Call>
VectorRegisters RegistersAfter(Call&& call)
{
    VectorRegisters r;
    const VectorDumpFunction dump = SelectVectorDump(r.count, r.width);
    // What the test's own code left (a copy through the C library's wide registers, in a build
    // that does not inline it) is not the call's.
    Tessel::WipeVectorRegisters();
    call();
    if (dump)
        dump(r.bytes[0]);
    return r;
}

// Where the 16 bytes occur in the registers ("zmm17 bytes 8..23"), or empty when nowhere.
std::string FindInRegisters(const VectorRegisters& r, const std::uint8_t* needle);

} // namespace TesselTest
