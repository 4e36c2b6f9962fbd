// XTS (IEEE Std 1619) over 512-byte data units, the sector mode of V4 images, for AES-256
// (XtsSectorCipher<Aes256Context>) and Twofish-256 (XtsSectorCipher<Twofish256Context>).
// The data unit number is tweak base + unit number (a 128-bit addition); no ciphertext stealing.
// The unit is always 512 bytes, the unit of the I/O path; a header asking for another unit size
// is for the mount to refuse.
#pragma once
#include <cstdint>

#include "crypto/Aes256.h"
#include "crypto/KeyMaterial.h"
#include "crypto/SectorCipher.h"
#include "crypto/Twofish256.h"

namespace Tessel {

template <class Context>
class XtsSectorCipher final : public SectorCipher {
public:
    // SetKey of the data context with the data key and of the tweak context with the
    // tweak-encryption key; the key material is copied.
    explicit XtsSectorCipher(const KeyMaterialV4& keys);
    ~XtsSectorCipher() override;

    void Encrypt(std::uint64_t unit, std::uint32_t count, const std::uint8_t* source,
                 std::uint8_t* destination) override;
    void EncryptInPlace(std::uint64_t unit, std::uint32_t count, std::uint8_t* buffer) override;
    void Decrypt(std::uint64_t unit, std::uint32_t count, const std::uint8_t* source,
                 std::uint8_t* destination) override;
    void DecryptInPlace(std::uint64_t unit, std::uint32_t count, std::uint8_t* buffer) override;

private:
    template <bool DECRYPT>
    void Run(std::uint64_t unit, std::uint32_t count, const std::uint8_t* in, std::uint8_t* out) const;

    KeyMaterialV4 keys_;
    Context data_;
    Context tweak_;
};

extern template class XtsSectorCipher<Aes256Context>;
extern template class XtsSectorCipher<Twofish256Context>;

} // namespace Tessel
