// PBKDF2 (RFC 2898 / PKCS #5 v2.0) with HMAC-SHA-256 as the pseudo-random function.
#pragma once
#include <cstdint>

namespace Tessel {

inline constexpr std::uint32_t HEADER_KDF_ITERATIONS = 50000;
inline constexpr std::uint32_t V4_DERIVED_SIZE = 48; // header key (32) then header IV (16)

// General form: any salt length, iteration count and output length.
void Pbkdf2HmacSha256(const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t* salt,
                      std::uint32_t saltLength, std::uint32_t iterations, std::uint8_t* out, std::uint32_t outLength);

// The header derivation: 32-byte salt, c = 50000, 48 bytes.
void Pbkdf2HmacSha256(const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t salt[32],
                      std::uint8_t out[48]);

} // namespace Tessel
