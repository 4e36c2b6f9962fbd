// Run-time choice between the portable code of the crypto library and the processor-specific
// fast paths (AES-NI and VAES, SHA-NI, several Twofish blocks in flight). Every fast path sits
// behind the same interface as the portable code and gives the same bytes.
//
// The level in force at start is the highest one the processor supports, or Portable when the
// environment variable QUILLON_CRYPTO is "portable". SetCryptoLevel changes it at any time (tests
// run every level in one process); calls already running finish with the code they started with.
#pragma once
#include <cstdint>

namespace Tessel {

// The widest vector registers the fast paths may use.
enum class CryptoLevel : std::uint8_t {
    Portable = 0,  // the portable C++ code alone
    Vector128 = 1, // AES-NI, SHA-NI, interleaved Twofish
    Vector256 = 2, // VAES on 256-bit registers (AVX2)
    Vector512 = 3, // VAES on 512-bit registers (AVX-512)
};

// The highest level this processor (and its operating system) supports.
CryptoLevel HighestCryptoLevel();
// Selects the level from now on, lowered to what the processor supports; returns the level in force.
CryptoLevel SetCryptoLevel(CryptoLevel wanted);
CryptoLevel CurrentCryptoLevel();

} // namespace Tessel
