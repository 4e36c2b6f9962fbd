/*
 * Copies the volume keys out of a decrypted header into a V3 or V4 record and wipes them when the
 * record is destroyed. The constructors find the fields through the header layout structs, so the
 * field positions are kept there and not here.
 */
#include "crypto/KeyMaterial.h"

#include "ImageHeaderLayout.h"
#include "base/SecureZero.h"
#include "crypto/VectorWipe.h"

#include <cstddef>
#include <cstring>

namespace Tessel {

namespace {

// Assembled byte by byte, so neither alignment nor the host's byte order matters; the unit size,
// for one, starts at odd offset 121. Bytes 00 02 00 00 give 512.
std::uint32_t LoadLE32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

} // namespace

KeyMaterial::~KeyMaterial() = default;

KeyMaterialV3::KeyMaterialV3(const std::uint8_t decryptedHeader[512])
{
    std::memcpy(dataKey, decryptedHeader + offsetof(HeaderV3Layout, dataKey), sizeof dataKey);
    std::memcpy(tweakKey, decryptedHeader + offsetof(HeaderV3Layout, tweakKey), sizeof tweakKey);
    WipeVectorRegisters(); // the copies may go through them
}

// Copies of a record hold their own keys, and each copy wipes only itself here.
KeyMaterialV3::~KeyMaterialV3()
{
    Base::SecureZero(dataKey, sizeof dataKey);
    Base::SecureZero(tweakKey, sizeof tweakKey);
}

const wchar_t* KeyMaterialV3::Name() const { return L"V3"; }
std::uint32_t KeyMaterialV3::Type() const { return 3; }

KeyMaterialV4::KeyMaterialV4(const std::uint8_t decryptedHeader[512])
{
    std::memcpy(dataKey, decryptedHeader + offsetof(HeaderV4Layout, dataKey), sizeof dataKey);
    std::memcpy(tweakKey, decryptedHeader + offsetof(HeaderV4Layout, tweakKey), sizeof tweakKey);
    const std::uint8_t* base = decryptedHeader + offsetof(HeaderV4Layout, innerIv);
    // Header bytes 64..67 become tweakBase[0] and bytes 76..79 become tweakBase[3].
    for (int i = 0; i < 4; ++i)
        tweakBase[i] = LoadLE32(base + 4 * i);
    unitSize = LoadLE32(decryptedHeader + offsetof(HeaderV4Layout, unitSize));
    WipeVectorRegisters(); // the copies may go through them
}

KeyMaterialV4::~KeyMaterialV4()
{
    Base::SecureZero(dataKey, sizeof dataKey);
    Base::SecureZero(tweakKey, sizeof tweakKey);
    Base::SecureZero(tweakBase, sizeof tweakBase);
    unitSize = 0;
}

const wchar_t* KeyMaterialV4::Name() const { return L"V4"; }
std::uint32_t KeyMaterialV4::Type() const { return 4; }

} // namespace Tessel
