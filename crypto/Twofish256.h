// Twofish-256 (Schneier et al., "Twofish: A 128-Bit Block Cipher", k = 4, 16 rounds),
// full keying: the key-dependent S-boxes and MDS columns are folded into four tables.
// The nine block operations of the crypto core; no allocation, locks or system calls.
#pragma once
#include <cstdint>

namespace Tessel {

struct Twofish256Context {
    std::uint32_t subkeys[40];    // K0-K3 input whitening, K4-K7 output whitening, K8-K39 rounds
    std::uint32_t tables[4][256]; // table i: MDS column i times key-dependent S-box i
};
static_assert(sizeof(Twofish256Context) == 160 + 4096);

void SetKey(Twofish256Context& ctx, const std::uint8_t key[32]);
void Encrypt(const Twofish256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16]);
void EncryptInPlace(const Twofish256Context& ctx, std::uint8_t block[16]);
void EncryptXor(const Twofish256Context& ctx, const std::uint8_t a[16], const std::uint8_t b[16], std::uint8_t out[16]);
void EncryptXorInPlace(const Twofish256Context& ctx, const std::uint8_t x[16], std::uint8_t block[16]);
void Decrypt(const Twofish256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16]);
void DecryptInPlace(const Twofish256Context& ctx, std::uint8_t block[16]);
void DecryptXor(const Twofish256Context& ctx, const std::uint8_t x[16], const std::uint8_t in[16],
                std::uint8_t out[16]);
void DecryptXorInPlace(const Twofish256Context& ctx, const std::uint8_t x[16], std::uint8_t block[16]);

} // namespace Tessel
