// The iterated SHA-256 derivation of V3 headers (not PBKDF2):
//   T_i = SHA-256(P || salt || LE32(i)); then n times T_i <- T_i xor SHA-256(P || T_i).
#pragma once
#include <cstdint>

namespace Tessel {

inline constexpr std::uint32_t V3_DERIVED_SIZE = 32;

void DeriveKeyV3(const std::uint8_t* password, std::uint32_t passwordLength, const std::uint8_t* salt,
                 std::uint32_t saltLength, std::uint8_t* out, std::uint32_t outLength, std::uint32_t iterations);

} // namespace Tessel
