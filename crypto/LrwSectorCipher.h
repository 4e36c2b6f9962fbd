// LRW over 512-byte units, the sector mode of V3 images, for AES-256 (LrwSectorCipher<Aes256Context>)
// and Twofish-256 (LrwSectorCipher<Twofish256Context>). Block j of unit u has the index
// I(u, j) = (u mod 2^23) * 32 + j, so the indexes repeat every 2^23 units (4 GiB), and the
// tweak T = K2 * I(u, j); C <- E_K1(P xor T) xor T.
#pragma once
#include <cstdint>

#include "crypto/Aes256.h"
#include "crypto/KeyMaterial.h"
#include "crypto/LrwTweakContext.h"
#include "crypto/SectorCipher.h"
#include "crypto/Twofish256.h"

namespace Tessel {

template <class Context>
class LrwSectorCipher final : public SectorCipher {
public:
    // SetKey with the data key; the tweak context initialised with the tweak key.
    explicit LrwSectorCipher(const KeyMaterialV3& keys);
    ~LrwSectorCipher() override;

    void Encrypt(std::uint64_t unit, std::uint32_t count, const std::uint8_t* source,
                 std::uint8_t* destination) override;
    void EncryptInPlace(std::uint64_t unit, std::uint32_t count, std::uint8_t* buffer) override;
    void Decrypt(std::uint64_t unit, std::uint32_t count, const std::uint8_t* source,
                 std::uint8_t* destination) override;
    void DecryptInPlace(std::uint64_t unit, std::uint32_t count, std::uint8_t* buffer) override;

    // The running tweak and index, left behind by the last call at its last block.
    const LrwTweakContext& TweakContext() const { return tweak_; }

private:
    template <bool DECRYPT>
    void Run(std::uint64_t unit, std::uint32_t count, const std::uint8_t* in, std::uint8_t* out);

    Context data_;
    LrwTweakContext tweak_;
};

extern template class LrwSectorCipher<Aes256Context>;
extern template class LrwSectorCipher<Twofish256Context>;

} // namespace Tessel
