// The iterated SHA-256 derivation of V3 headers (not PBKDF2). Every V3 header was sealed with it,
// so it is reproduced exactly:
//   T_i = SHA-256(P || salt || LE32(i)); then n times T_i <- T_i xor SHA-256(P || T_i).
#include "crypto/DeriveKeyV3.h"

#include "base/SecureZero.h"
#include "crypto/CryptoKernels.h"
#include "crypto/Sha256.h"
#include "crypto/VectorWipe.h"

#include <cstring>

namespace Tessel {

void DeriveKeyV3(const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t* salt,
                 std::uint32_t saltLength, std::uint8_t* out, std::uint32_t outLength, std::uint32_t iterations)
{
    const detail::Sha256Kernels* fast = detail::Sha256Fast();
    // Every hash starts with P: absorb it once and resume from copies of that context.
    Sha256Context afterP;
    Sha256Context ctx;
    std::uint8_t T[32];
    std::uint8_t D[32];
    std::uint8_t index[4];
    Begin(afterP);
    Update(afterP, password, passwordLength);

    std::uint32_t done = 0;
    for (std::uint32_t i = 0; done < outLength; ++i) {
        // block number, little-endian
        index[0] = static_cast<std::uint8_t>(i);
        index[1] = static_cast<std::uint8_t>(i >> 8);
        index[2] = static_cast<std::uint8_t>(i >> 16);
        index[3] = static_cast<std::uint8_t>(i >> 24);
        // T <- SHA-256(P || salt || LE32(i))
        ctx = afterP;
        Update(ctx, salt, saltLength);
        Update(ctx, index, sizeof index);
        Finish(ctx, T);
        // T <- T xor SHA-256(P || T), over the running T; with the SHA extensions the rounds run
        // from the chaining value after P's whole blocks without leaving the registers.
        if (fast)
            fast->v3Rounds(afterP.hash, reinterpret_cast<const std::uint8_t*>(afterP.block), afterP.count[0] % 64,
                           std::uint64_t{afterP.count[1]} << 32 | afterP.count[0], T, iterations);
        for (std::uint32_t n = 0; !fast && n < iterations; ++n) {
            ctx = afterP;
            Update(ctx, T, sizeof T);
            Finish(ctx, D);
            for (unsigned k = 0; k < sizeof T; ++k)
                T[k] ^= D[k];
        }
        // A last partial block contributes only its first (outLength mod 32) bytes.
        const std::uint32_t left = outLength - done;
        const std::uint32_t take = left < sizeof T ? left : static_cast<std::uint32_t>(sizeof T);
        std::memcpy(out + done, T, take);
        done += take;
    }

    Base::SecureZeroObject(afterP);
    Base::SecureZeroObject(ctx);
    Base::SecureZero(T, sizeof T);
    Base::SecureZero(D, sizeof D);
    WipeVectorRegisters(); // the password and the output may have passed through them
}

} // namespace Tessel
