// SHA-256 (FIPS 180-4).
#include "crypto/Sha256.h"

#include "base/Endian.h"
#include "crypto/Sha256Constants.h"

#include "base/SecureZero.h"
#include "crypto/CryptoKernels.h"

#include <cstddef>
#include <cstring>

namespace Tessel {

namespace {

constexpr const std::uint32_t (&K)[64] = SHA256_ROUND_CONSTANTS;

constexpr std::uint32_t H0[8] = {
    0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19,
};

constexpr std::size_t BLOCK_SIZE = 64;

constexpr std::uint32_t Rotr(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }
constexpr std::uint32_t Ch(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) ^ (~x & z); }
constexpr std::uint32_t Maj(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) ^ (x & z) ^ (y & z); }
constexpr std::uint32_t Sigma0(std::uint32_t x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
constexpr std::uint32_t Sigma1(std::uint32_t x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
constexpr std::uint32_t sigma0(std::uint32_t x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
constexpr std::uint32_t sigma1(std::uint32_t x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

using Base::LoadBE32;
using Base::StoreBE32;

// The compression function: absorbs nblocks consecutive 64-byte blocks into the chaining value.
// Every hash of this library goes through here, so a hardware path can be placed behind it alone.
// The message schedule is kept as a rolling window of 16 words (W[t] lives in W[t mod 16]) and
// wiped on return, since it holds the message words.
void CompressPortable(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t nblocks)
{
    std::uint32_t W[16];
    for (; nblocks != 0; --nblocks, blocks += BLOCK_SIZE) {
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (unsigned t = 0; t < 64; ++t) {
            std::uint32_t w;
            if (t < 16) {
                w = LoadBE32(blocks + 4 * t);
            } else {
                // W_t = sigma1(W_{t-2}) + W_{t-7} + sigma0(W_{t-15}) + W_{t-16}
                w = sigma1(W[(t - 2) & 15]) + W[(t - 7) & 15] + sigma0(W[(t - 15) & 15]) + W[t & 15];
            }
            W[t & 15] = w;
            // T1 = h + Sigma1(e) + Ch(e,f,g) + K_t + W_t;  T2 = Sigma0(a) + Maj(a,b,c)
            const std::uint32_t T1 = h + Sigma1(e) + Ch(e, f, g) + K[t] + w;
            const std::uint32_t T2 = Sigma0(a) + Maj(a, b, c);
            h = g;
            g = f;
            f = e;
            e = d + T1;
            d = c;
            c = b;
            b = a;
            a = T1 + T2;
        }
        // H_i <- H_i + working variable
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    Base::SecureZero(W, sizeof W);
}

// The SHA extensions when the dispatcher has them, else the code above.
void Sha256Compress(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t nblocks)
{
    if (const detail::Sha256Kernels* fast = detail::Sha256Fast())
        fast->compress(state, blocks, nblocks);
    else
        CompressPortable(state, blocks, nblocks);
}

// The buffered block viewed as bytes, in message order.
inline std::uint8_t* BlockBytes(Sha256Context& ctx) { return reinterpret_cast<std::uint8_t*>(ctx.block); }

} // namespace

void Begin(Sha256Context& ctx)
{
    ctx.count[0] = 0;
    ctx.count[1] = 0;
    std::memcpy(ctx.hash, H0, sizeof ctx.hash);
    Base::SecureZero(ctx.block, sizeof ctx.block);
}

void Update(Sha256Context& ctx, const void* data, std::uint32_t length)
{
    if (length == 0)
        return;
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::size_t used = ctx.count[0] % BLOCK_SIZE;

    // 64-bit byte count: the low word carries into the high word.
    const std::uint32_t low = ctx.count[0] + length;
    if (low < ctx.count[0])
        ++ctx.count[1];
    ctx.count[0] = low;

    std::size_t remaining = length;
    if (used != 0) {
        const std::size_t take = remaining < BLOCK_SIZE - used ? remaining : BLOCK_SIZE - used;
        std::memcpy(BlockBytes(ctx) + used, in, take);
        in += take;
        remaining -= take;
        used += take;
        if (used < BLOCK_SIZE)
            return;
        Sha256Compress(ctx.hash, BlockBytes(ctx), 1);
    }
    // Whole blocks straight from the input, the tail into the buffer.
    const std::size_t whole = remaining / BLOCK_SIZE;
    if (whole != 0) {
        Sha256Compress(ctx.hash, in, whole);
        in += whole * BLOCK_SIZE;
        remaining -= whole * BLOCK_SIZE;
    }
    if (remaining != 0)
        std::memcpy(BlockBytes(ctx), in, remaining);
}

void Finish(Sha256Context& ctx, std::uint8_t digest[32])
{
    std::uint8_t* block = BlockBytes(ctx);
    const std::size_t used = ctx.count[0] % BLOCK_SIZE;
    // Message length in bits, as a 64-bit number.
    const std::uint32_t bitsHigh = ctx.count[1] << 3 | ctx.count[0] >> 29;
    const std::uint32_t bitsLow = ctx.count[0] << 3;

    // Padding: 0x80, zeros up to 56 mod 64, then the bit length big-endian. 55 bytes or fewer in
    // the last block leave room for it; 56 to 63 need one more block.
    block[used] = 0x80;
    if (used + 1 > BLOCK_SIZE - 8) {
        std::memset(block + used + 1, 0, BLOCK_SIZE - used - 1);
        Sha256Compress(ctx.hash, block, 1);
        std::memset(block, 0, BLOCK_SIZE - 8);
    } else {
        std::memset(block + used + 1, 0, BLOCK_SIZE - 8 - used - 1);
    }
    StoreBE32(block + 56, bitsHigh);
    StoreBE32(block + 60, bitsLow);
    Sha256Compress(ctx.hash, block, 1);

    for (unsigned i = 0; i < 8; ++i)
        StoreBE32(digest + 4 * i, ctx.hash[i]);
}

} // namespace Tessel
