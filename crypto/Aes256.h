// AES-256 (FIPS-197, Nk = 8, 14 rounds), table-driven with all rounds unrolled.
// The nine block operations of the crypto core; no allocation, locks or system calls.
#pragma once
#include <cstdint>

namespace Tessel {

// Round keys are kept as bytes in the standard's order, so that any implementation of the
// rounds (tables or processor instructions) reads the same schedule.
struct Aes256Context {
    alignas(16) std::uint8_t encryptionKeys[15][16]; // round 0 first
    alignas(16) std::uint8_t decryptionKeys[15][16]; // reversed, InvMixColumns on rounds 1..13
};
static_assert(sizeof(Aes256Context) == 480);

void SetKey(Aes256Context& ctx, const std::uint8_t key[32]);
void Encrypt(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16]);
void EncryptInPlace(const Aes256Context& ctx, std::uint8_t block[16]);
// out = E(a xor b)
void EncryptXor(const Aes256Context& ctx, const std::uint8_t a[16], const std::uint8_t b[16], std::uint8_t out[16]);
// block = E(block xor x)
void EncryptXorInPlace(const Aes256Context& ctx, const std::uint8_t x[16], std::uint8_t block[16]);
void Decrypt(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16]);
void DecryptInPlace(const Aes256Context& ctx, std::uint8_t block[16]);
// out = D(in) xor x; x is read after decryption and must not overlap out.
void DecryptXor(const Aes256Context& ctx, const std::uint8_t x[16], const std::uint8_t in[16], std::uint8_t out[16]);
// block = D(block) xor x
void DecryptXorInPlace(const Aes256Context& ctx, const std::uint8_t x[16], std::uint8_t block[16]);

} // namespace Tessel
