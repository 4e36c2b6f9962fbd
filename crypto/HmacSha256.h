// HMAC-SHA-256 (RFC 2104, 64-byte block).
#pragma once
#include <cstdint>

namespace Tessel {

void HmacSha256(const std::uint8_t* key, std::uint32_t keyLength, const std::uint8_t* message,
                std::uint32_t messageLength, std::uint8_t out[32]);

} // namespace Tessel
