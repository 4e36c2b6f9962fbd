// Image headers on the driver's side: opening with the header key (and IV) of a mount request.
// No derivation happens here; work buffers come from the pool.
#pragma once
#include <cstddef>
#include <cstdint>

#include "CipherId.h"
#include "base/SecureZero.h"

namespace Tessel {

// CBC decryption of n consecutive blocks in place: P_i <- D(C_i) xor C_(i-1), C_(-1) = IV.
// Works for any context with DecryptXorInPlace.
template <class Context>
void CbcDecryptBlocks(const Context& ctx, std::size_t n, const std::uint8_t iv[16], std::uint8_t* first)
{
    std::uint8_t saved[2][16]; // alternating copies of the previous and current ciphertext
    const std::uint8_t* previous = iv;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* block = first + 16 * i;
        std::uint8_t* save = saved[i & 1];
        for (int k = 0; k < 16; ++k)
            save[k] = block[k];
        DecryptXorInPlace(ctx, previous, block);
        previous = save;
    }
    Base::SecureZero(saved, sizeof saved);
}

// Decrypts the caller's buffer in place whatever the outcome; true when byte 80 is 1 and the
// check digest matches. The owner wipes the buffer.
bool OpenHeaderV3(std::uint8_t header[512], const std::uint8_t headerKey[32], CipherId cipher);

// Replaces the caller's buffer by the decrypted header only on success.
bool OpenHeaderV4(std::uint8_t header[512], const std::uint8_t headerKey[32], const std::uint8_t headerIv[16],
                  CipherId cipher);

} // namespace Tessel
