// AES-256 in counter mode (NIST SP 800-38A) as the image fill uses it: block k of the keystream is
// E(counter after k increments), where one increment adds 1 to the first 8 bytes of the counter
// read as a little-endian 64-bit number; the carry does not pass into the last 8 bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypto/Aes256.h"

namespace Tessel {

// Writes `blocks` keystream blocks (16 * blocks bytes) to out and advances the counter by
// `blocks`, so that consecutive calls continue the same stream.
void Aes256CtrFill(const Aes256Context& ctx, std::uint8_t counter[16], std::uint8_t* out, std::size_t blocks);

} // namespace Tessel
