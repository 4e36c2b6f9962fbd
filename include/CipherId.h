// Cipher identifiers: never stored in an image, found by trial when a header is unlocked.
// 32-bit in an unlock result, 16-bit in a mount request.
#pragma once
#include <cstdint>

namespace Tessel {

using CipherId = std::uint32_t;

inline constexpr CipherId CIPHER_AES256 = 1;
inline constexpr CipherId CIPHER_TWOFISH256 = 2;

constexpr bool IsValidCipher(CipherId cipher) { return cipher == CIPHER_AES256 || cipher == CIPHER_TWOFISH256; }

} // namespace Tessel
