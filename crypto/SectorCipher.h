// A sector engine: encrypts and decrypts runs of consecutive 512-byte units of a volume.
// The unit number is the unsigned 64-bit (byte position of the sector in the image file / 512) - 1.
// Engines are built once per mounted image and hold its keys until their destructor wipes them;
// the operations never allocate, never fail, and do nothing for a count of 0.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Tessel {

inline constexpr std::size_t SECTOR_UNIT_SIZE = 512;

class SectorCipher {
public:
    virtual ~SectorCipher() = default;
    // count units from source to destination; source is left unchanged. The buffers must not
    // overlap (the in-place forms are for that).
    virtual void Encrypt(std::uint64_t unit, std::uint32_t count, const std::uint8_t* source,
                         std::uint8_t* destination) = 0;
    virtual void EncryptInPlace(std::uint64_t unit, std::uint32_t count, std::uint8_t* buffer) = 0;
    virtual void Decrypt(std::uint64_t unit, std::uint32_t count, const std::uint8_t* source,
                         std::uint8_t* destination) = 0;
    virtual void DecryptInPlace(std::uint64_t unit, std::uint32_t count, std::uint8_t* buffer) = 0;

protected:
    SectorCipher() = default;
    SectorCipher(const SectorCipher&) = delete;
    SectorCipher& operator=(const SectorCipher&) = delete;
};

} // namespace Tessel
