// AES-256 counter-mode keystream: the fast path when there is one, else block by block.
#include "crypto/Aes256Ctr.h"

#include "crypto/CryptoKernels.h"

namespace Tessel {

void Aes256CtrFill(const Aes256Context& ctx, std::uint8_t counter[16], std::uint8_t* out, std::size_t blocks)
{
    if (const detail::AesKernels* fast = detail::AesFast()) {
        fast->ctr(ctx, counter, out, blocks);
        return;
    }
    for (; blocks != 0; --blocks, out += 16) {
        // O_k <- E(CTR_k)
        Encrypt(ctx, counter, out);
        // CTR_(k+1) <- CTR_k + 1 on bytes 0..7, little-endian, modulo 2^64
        for (int i = 0; i < 8; ++i)
            if (++counter[i] != 0)
                break;
    }
}

} // namespace Tessel
