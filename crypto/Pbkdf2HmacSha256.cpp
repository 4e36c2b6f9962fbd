// PBKDF2 (RFC 2898 / PKCS #5 v2.0) with HMAC-SHA-256 as the pseudo-random function.
#include "crypto/Pbkdf2HmacSha256.h"

#include "base/SecureZero.h"
#include "crypto/CryptoKernels.h"
#include "crypto/Sha256.h"
#include "crypto/VectorWipe.h"

#include <cstring>

namespace Tessel {

namespace {

// HMAC(P, ·) with the hashes of K0 xor ipad and K0 xor opad taken once per derivation: each
// iteration then resumes from copies of those two contexts, which gives the same values as HMAC
// from scratch at half the compressions.
struct HmacKeyStates {
    Sha256Context inner; // after absorbing K0 xor ipad
    Sha256Context outer; // after absorbing K0 xor opad

    HmacKeyStates(const std::uint8_t* key, std::uint32_t keyLength)
    {
        std::uint8_t K0[64] = {};
        std::uint8_t pad[64];
        if (keyLength > sizeof K0) {
            Begin(inner);
            Update(inner, key, keyLength);
            Finish(inner, K0);
        } else if (keyLength != 0) {
            std::memcpy(K0, key, keyLength);
        }
        for (unsigned i = 0; i < sizeof pad; ++i)
            pad[i] = static_cast<std::uint8_t>(K0[i] ^ 0x36);
        Begin(inner);
        Update(inner, pad, sizeof pad);
        for (unsigned i = 0; i < sizeof pad; ++i)
            pad[i] = static_cast<std::uint8_t>(K0[i] ^ 0x5C);
        Begin(outer);
        Update(outer, pad, sizeof pad);
        Base::SecureZero(K0, sizeof K0);
        Base::SecureZero(pad, sizeof pad);
    }

    ~HmacKeyStates()
    {
        Base::SecureZeroObject(inner);
        Base::SecureZeroObject(outer);
    }

    HmacKeyStates(const HmacKeyStates&) = delete;
    HmacKeyStates& operator=(const HmacKeyStates&) = delete;

    // out <- HMAC(P, a || b); ctx and innerDigest are the caller's scratch space.
    void Mac(const std::uint8_t* a, std::uint32_t aLength, const std::uint8_t* b, std::uint32_t bLength,
             std::uint8_t out[32], Sha256Context& ctx, std::uint8_t innerDigest[32]) const
    {
        ctx = inner;
        Update(ctx, a, aLength);
        Update(ctx, b, bLength);
        Finish(ctx, innerDigest);
        ctx = outer;
        Update(ctx, innerDigest, 32);
        Finish(ctx, out);
    }
};

} // namespace

void Pbkdf2HmacSha256(const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t* salt,
                      std::uint32_t saltLength, std::uint32_t iterations, std::uint8_t* out, std::uint32_t outLength)
{
    const HmacKeyStates prf(password, passwordLength);
    // With the SHA extensions the rounds of two output blocks run together, on the chaining values
    // of the two key states (each has absorbed exactly one block).
    const detail::Sha256Kernels* fast = detail::Sha256Fast();
    Sha256Context ctx;
    std::uint8_t innerDigest[32];
    std::uint8_t U[64]; // U of two chains, 32 bytes each
    std::uint8_t T[64];
    std::uint8_t index[4];

    // DK = T_1 || T_2 || ..., the last block cut to what is left of dkLen. An iteration count of
    // 0 is taken as 1.
    std::uint32_t done = 0;
    for (std::uint32_t i = 1; done < outLength;) {
        const std::uint32_t left = outLength - done;
        const std::uint32_t chains = fast && left > 32 ? 2 : 1;
        for (std::uint32_t c = 0; c < chains; ++c) {
            // INT(i), big-endian
            const std::uint32_t block = i + c;
            index[0] = static_cast<std::uint8_t>(block >> 24);
            index[1] = static_cast<std::uint8_t>(block >> 16);
            index[2] = static_cast<std::uint8_t>(block >> 8);
            index[3] = static_cast<std::uint8_t>(block);
            // U_1 <- PRF(P, S || INT(i));  T_i <- U_1
            prf.Mac(salt, saltLength, index, sizeof index, U + 32 * c, ctx, innerDigest);
            std::memcpy(T + 32 * c, U + 32 * c, 32);
        }
        // U_j <- PRF(P, U_{j-1});  T_i <- T_i xor U_j
        if (fast && iterations > 1) {
            fast->pbkdf2Rounds(prf.inner.hash, prf.outer.hash, U, T, chains, iterations - 1);
        } else {
            for (std::uint32_t j = 2; j <= iterations; ++j) {
                prf.Mac(U, 32, nullptr, 0, U, ctx, innerDigest);
                for (unsigned k = 0; k < 32; ++k)
                    T[k] ^= U[k];
            }
        }
        const std::uint32_t have = 32 * chains;
        const std::uint32_t take = left < have ? left : have;
        std::memcpy(out + done, T, take);
        done += take;
        i += chains;
    }

    Base::SecureZeroObject(ctx);
    Base::SecureZero(innerDigest, sizeof innerDigest);
    Base::SecureZero(U, sizeof U);
    Base::SecureZero(T, sizeof T);
    WipeVectorRegisters(); // the password, its key states and the output may have passed through them
}

void Pbkdf2HmacSha256(const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t salt[32],
                      std::uint8_t out[48])
{
    Pbkdf2HmacSha256(password, passwordLength, salt, 32, HEADER_KDF_ITERATIONS, out, V4_DERIVED_SIZE);
}

} // namespace Tessel
