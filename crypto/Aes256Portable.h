// AES-256 (FIPS-197) in portable C++: key expansion and the table-driven rounds behind the
// operations of Aes256.h. Kept callable on their own so that a processor-specific implementation
// can fall back to them and be checked against them; they read and write the same context.
#pragma once
#include "crypto/Aes256.h"

#include <cstdint>

namespace Tessel::Aes256Portable {

// Fills both byte schedules of the context.
void SetKey(Aes256Context& ctx, const std::uint8_t key[32]);
// out = E(in)
void Encrypt(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16]);
// out = E(a xor b), the XOR merged with round key 0
void EncryptXor(const Aes256Context& ctx, const std::uint8_t a[16], const std::uint8_t b[16], std::uint8_t out[16]);
// out = D(in)
void Decrypt(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16]);
// out = D(in) xor x
void DecryptXor(const Aes256Context& ctx, const std::uint8_t x[16], const std::uint8_t in[16], std::uint8_t out[16]);

} // namespace Tessel::Aes256Portable
