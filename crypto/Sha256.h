// SHA-256 (FIPS 180-4).
#pragma once
#include <cstdint>

namespace Tessel {

struct Sha256Context {
    std::uint32_t count[2];  // bytes absorbed, low word first
    std::uint32_t hash[8];   // chaining value H0..H7
    std::uint32_t block[16]; // partly filled 64-byte message block
};
static_assert(sizeof(Sha256Context) == 104);

inline constexpr std::uint32_t SHA256_DIGEST_SIZE = 32;

void Begin(Sha256Context& ctx);
void Update(Sha256Context& ctx, const void* data, std::uint32_t length);
// Writes the digest big-endian; the context is left used, not reset.
void Finish(Sha256Context& ctx, std::uint8_t digest[32]);

} // namespace Tessel
