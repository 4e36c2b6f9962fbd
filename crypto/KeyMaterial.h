// The volume keys of an image, taken from its decrypted header when it is mounted, from which
// the sector engines are built. A temporary of the mount: the engine copies what it needs, and
// the record is wiped (by its destructor at the latest).
#pragma once
#include <cstdint>

namespace Tessel {

class KeyMaterial {
public:
    virtual ~KeyMaterial();
    virtual const wchar_t* Name() const = 0;
    virtual std::uint32_t Type() const = 0;

protected:
    KeyMaterial() = default;
    KeyMaterial(const KeyMaterial&) = default;
    KeyMaterial& operator=(const KeyMaterial&) = default;
};

// V3 (LRW): header bytes 32..63 and 64..79.
class KeyMaterialV3 final : public KeyMaterial {
public:
    std::uint8_t dataKey[32];
    std::uint8_t tweakKey[16];

    explicit KeyMaterialV3(const std::uint8_t decryptedHeader[512]);
    KeyMaterialV3(const KeyMaterialV3&) = default;
    KeyMaterialV3& operator=(const KeyMaterialV3&) = default;
    ~KeyMaterialV3() override;

    const wchar_t* Name() const override; // "V3"
    std::uint32_t Type() const override;  // 3
};

// V4 (XTS): header bytes 32..63 (data key), 81..112 (tweak-encryption key), 64..79 (tweak base,
// a 128-bit little-endian number as four 32-bit words, low word first), 121..124 (unit size).
class KeyMaterialV4 final : public KeyMaterial {
public:
    std::uint8_t dataKey[32];
    std::uint8_t tweakKey[32];
    std::uint32_t tweakBase[4];
    std::uint32_t unitSize;

    explicit KeyMaterialV4(const std::uint8_t decryptedHeader[512]);
    KeyMaterialV4(const KeyMaterialV4&) = default;
    KeyMaterialV4& operator=(const KeyMaterialV4&) = default;
    ~KeyMaterialV4() override;

    const wchar_t* Name() const override; // "V4"
    std::uint32_t Type() const override;  // 4
};

} // namespace Tessel
