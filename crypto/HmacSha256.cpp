// HMAC-SHA-256 (RFC 2104, 64-byte block).
#include "crypto/HmacSha256.h"

#include "base/SecureZero.h"
#include "crypto/Sha256.h"
#include "crypto/VectorWipe.h"

#include <cstring>

namespace Tessel {

void HmacSha256(const std::uint8_t* key, std::uint32_t keyLength, const std::uint8_t* message,
                std::uint32_t messageLength, std::uint8_t out[32])
{
    Sha256Context ctx;
    std::uint8_t K0[64] = {}; // the key as one block
    std::uint8_t pad[64];     // K0 xor ipad, later K0 xor opad
    std::uint8_t inner[32];

    // K0: a 64-byte key as it is, a shorter one padded with zeros, a longer one hashed first.
    if (keyLength > sizeof K0) {
        Begin(ctx);
        Update(ctx, key, keyLength);
        Finish(ctx, K0);
    } else if (keyLength != 0) {
        std::memcpy(K0, key, keyLength);
    }

    // inner <- SHA-256((K0 xor ipad) || message)
    for (unsigned i = 0; i < sizeof pad; ++i)
        pad[i] = static_cast<std::uint8_t>(K0[i] ^ 0x36);
    Begin(ctx);
    Update(ctx, pad, sizeof pad);
    Update(ctx, message, messageLength);
    Finish(ctx, inner);

    // out <- SHA-256((K0 xor opad) || inner)
    for (unsigned i = 0; i < sizeof pad; ++i)
        pad[i] = static_cast<std::uint8_t>(K0[i] ^ 0x5C);
    Begin(ctx);
    Update(ctx, pad, sizeof pad);
    Update(ctx, inner, sizeof inner);
    Finish(ctx, out);

    Base::SecureZeroObject(ctx);
    Base::SecureZero(K0, sizeof K0);
    Base::SecureZero(pad, sizeof pad);
    Base::SecureZero(inner, sizeof inner);
    WipeVectorRegisters(); // the key and the pads may have passed through them
}

} // namespace Tessel
