// Image headers on the manager's side: unlocking by trial (V3 then V4, AES-256 then Twofish-256),
// creating and sealing. All buffers are 512 bytes; P is the password bytes with their length.
#pragma once
#include <cstdint>

#include "CipherId.h"
#include "ImageHeaderLayout.h"
#include "crypto/IRandomGenerator.h"

namespace Tessel {

// Holds secrets: the owner wipes it once the mount request is built or the header re-sealed.
struct HeaderUnlockResult {
    std::uint32_t cipher; // CipherId that opened the header
    std::uint8_t format;  // version byte: 1 = V3, 2 = V4
    std::uint8_t headerKey[32];
    std::uint8_t headerIv[16]; // V4 only; zero for V3
};

// On success the buffer is replaced by the decrypted header; on failure it is unchanged.
bool UnlockHeader(std::uint8_t header[512], const std::uint8_t* password, std::uint32_t passwordLength,
                  HeaderUnlockResult& result);

bool UnlockHeaderV3(const std::uint8_t sealed[512], const std::uint8_t* password, std::uint32_t passwordLength,
                    std::uint8_t decrypted[512], std::uint8_t headerKey[32], std::uint32_t& cipher,
                    std::uint8_t& format);

bool UnlockHeaderV4(const std::uint8_t sealed[512], const std::uint8_t* password, std::uint32_t passwordLength,
                    std::uint8_t decrypted[512], std::uint8_t headerKey[32], std::uint8_t headerIv[16],
                    std::uint32_t& cipher, std::uint8_t& format);

// Fills a new decrypted V4 header from the generator (version 2, check digest set). The creator
// then writes the data offset and unit size and seals it. False, and the buffer zeroed, when the
// generator fails.
bool CreateHeaderV4(std::uint8_t header[512], IRandomGenerator& random);

// Seal a decrypted header in place under P with the salt already in bytes 0..31.
// False, header untouched, for a cipher other than 1 or 2.
bool SealHeaderV3(std::uint8_t header[512], const std::uint8_t* password, std::uint32_t passwordLength,
                  CipherId cipher);
bool SealHeaderV4(std::uint8_t header[512], const std::uint8_t* password, std::uint32_t passwordLength,
                  CipherId cipher);

// Diagnostics: called on the unlocking thread after every trial (format, cipher, outcome), so the
// trial order can be observed. Null by default; set per thread.
using HeaderTrialObserver = void (*)(std::uint8_t format, CipherId cipher, bool opened, void* context);
void SetHeaderTrialObserver(HeaderTrialObserver observer, void* context);

} // namespace Tessel
