// Fuzzes the driver's header open and what the mount takes from an opened header, under a fixed
// header key and IV (no derivation: the driver gets the key from the mount request).
//
// Input: a mode byte, then up to 512 header bytes (zero-padded).
//   bit 0  format: 0 = V3, 1 = V4
//   bit 1  cipher: 0 = AES-256, 1 = Twofish-256
//   bit 2  keep the check digest as given (else it is computed from the check material)
//   bit 3  V3: keep the version byte as given (else 1)
//   bit 4  raw: the bytes are a sealed header as read from a file, opened with the cipher value
//          of bits 5..6 (0 and 3 are invalid); nothing else applies
// Otherwise the bytes are an open header: it is sealed as the format prescribes, so that the
// mutations reach the check and the fields behind it. Checked: it opens exactly when its digest
// (and for V3 its version byte) are right, opens to the same bytes, never under the other
// cipher, and a failed V4 open leaves the buffer as it was. An opened header then gives its key
// material and sector engine, whose encryption must undo and not depend on how runs are split.
#include <cstdint>
#include <cstring>
#include <memory>

#include "ImageHeaderLayout.h"
#include "base/SecureZero.h"
#include "crypto/Aes256.h"
#include "crypto/HeaderLayers.h"
#include "crypto/HeaderOpen.h"
#include "crypto/KeyMaterial.h"
#include "crypto/LrwSectorCipher.h"
#include "crypto/Twofish256.h"
#include "crypto/XtsSectorCipher.h"

namespace {

using namespace Tessel;

#define CHECK(condition)      \
    do {                      \
        if (!(condition))     \
            __builtin_trap(); \
    } while (0)

constexpr std::uint8_t KEY[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::uint8_t IV[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                                 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};

constexpr std::uint8_t MODE_V4 = 0x01;
constexpr std::uint8_t MODE_TWOFISH = 0x02;
constexpr std::uint8_t MODE_KEEP_DIGEST = 0x04;
constexpr std::uint8_t MODE_KEEP_VERSION = 0x08;
constexpr std::uint8_t MODE_RAW = 0x10;

bool Open(bool v4, std::uint8_t header[512], CipherId cipher)
{
    return v4 ? OpenHeaderV4(header, KEY, IV, cipher) : OpenHeaderV3(header, KEY, cipher);
}

template <class Context>
void Seal(bool v4, std::uint8_t header[512])
{
    Context ctx;
    if (v4)
        HeaderLayers::AddV4(ctx, header, KEY, IV);
    else
        HeaderLayers::AddV3(ctx, header, KEY);
    Base::SecureZeroObject(ctx);
}

std::uint64_t LoadLE64(const std::uint8_t* p)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// The engine the mount builds from an opened header; two units of the header's own bytes go
// through it at the unit where the volume starts plus a sector number from the filler.
void CheckEngine(bool v4, CipherId cipher, const std::uint8_t header[512])
{
    std::unique_ptr<SectorCipher> engine;
    std::uint64_t dataOffset = V3_DATA_OFFSET;
    if (v4) {
        const KeyMaterialV4 keys(header);
        dataOffset = LoadLE64(header + offsetof(HeaderV4Layout, dataOffset));
        if (cipher == CIPHER_AES256)
            engine = std::make_unique<XtsSectorCipher<Aes256Context>>(keys);
        else
            engine = std::make_unique<XtsSectorCipher<Twofish256Context>>(keys);
    } else {
        const KeyMaterialV3 keys(header);
        if (cipher == CIPHER_AES256)
            engine = std::make_unique<LrwSectorCipher<Aes256Context>>(keys);
        else
            engine = std::make_unique<LrwSectorCipher<Twofish256Context>>(keys);
    }
    std::uint64_t unit = dataOffset / SECTOR_UNIT_SIZE - 1 + LoadLE64(header + 504);
    if (unit == UINT64_MAX)
        --unit; // unit numbers are 64-bit: no run goes past the last one

    std::uint8_t plain[2 * SECTOR_UNIT_SIZE];
    std::uint8_t sealed[2 * SECTOR_UNIT_SIZE];
    std::uint8_t work[2 * SECTOR_UNIT_SIZE];
    std::memcpy(plain, header, 512);
    for (std::size_t i = 0; i < 512; ++i)
        plain[512 + i] = header[511 - i];

    engine->Encrypt(unit, 2, plain, sealed);
    engine->Decrypt(unit, 2, sealed, work);
    CHECK(std::memcmp(work, plain, sizeof work) == 0);
    // Unit by unit, in place, gives the same bytes as the run of two.
    std::memcpy(work, plain, sizeof work);
    engine->EncryptInPlace(unit, 1, work);
    engine->EncryptInPlace(unit + 1, 1, work + SECTOR_UNIT_SIZE);
    CHECK(std::memcmp(work, sealed, sizeof work) == 0);
    engine->DecryptInPlace(unit + 1, 1, work + SECTOR_UNIT_SIZE);
    engine->DecryptInPlace(unit, 1, work);
    CHECK(std::memcmp(work, plain, sizeof work) == 0);
    // A count of 0 does nothing.
    engine->Encrypt(unit, 0, plain, work);
    CHECK(std::memcmp(work, plain, sizeof work) == 0);

    Base::SecureZero(plain, sizeof plain);
    Base::SecureZero(work, sizeof work);
}

void FuzzRaw(bool v4, CipherId cipher, const std::uint8_t sealed[512])
{
    std::uint8_t work[512];
    std::memcpy(work, sealed, sizeof work);
    const bool opened = Open(v4, work, cipher);
    if (!IsValidCipher(cipher))
        CHECK(!opened && std::memcmp(work, sealed, sizeof work) == 0); // refused before any work
    else if (!opened && v4)
        CHECK(std::memcmp(work, sealed, sizeof work) == 0); // a failed V4 open changes nothing
    Base::SecureZero(work, sizeof work);
}

void FuzzSealed(std::uint8_t mode, std::uint8_t plain[512])
{
    const bool v4 = (mode & MODE_V4) != 0;
    const CipherId cipher = (mode & MODE_TWOFISH) ? CIPHER_TWOFISH256 : CIPHER_AES256;
    const CipherId other = cipher == CIPHER_AES256 ? CIPHER_TWOFISH256 : CIPHER_AES256;
    const std::size_t digestOffset = v4 ? HeaderLayers::V4_DIGEST_OFFSET : HeaderLayers::V3_DIGEST_OFFSET;
    const std::size_t materialOffset = v4 ? HeaderLayers::V4_MATERIAL_OFFSET : HeaderLayers::V3_MATERIAL_OFFSET;

    if (!(mode & MODE_KEEP_DIGEST))
        HeaderLayers::CheckDigest(plain + materialOffset, plain + digestOffset);
    if (!v4 && !(mode & MODE_KEEP_VERSION))
        plain[HeaderLayers::VERSION_OFFSET] = HEADER_FORMAT_V3;
    const bool valid = HeaderLayers::DigestMatches(plain, digestOffset, materialOffset) &&
                       (v4 || plain[HeaderLayers::VERSION_OFFSET] == HEADER_FORMAT_V3);

    std::uint8_t sealed[512];
    std::memcpy(sealed, plain, sizeof sealed);
    if (cipher == CIPHER_AES256)
        Seal<Aes256Context>(v4, sealed);
    else
        Seal<Twofish256Context>(v4, sealed);

    std::uint8_t work[512];
    std::memcpy(work, sealed, sizeof work);
    const bool opened = Open(v4, work, cipher);
    CHECK(opened == valid);
    if (opened) {
        CHECK(std::memcmp(work, plain, sizeof work) == 0);
        CheckEngine(v4, cipher, work);
    } else if (v4) {
        CHECK(std::memcmp(work, sealed, sizeof work) == 0);
    }

    // The cipher is found by trial: a header sealed with one never opens with the other.
    std::memcpy(work, sealed, sizeof work);
    CHECK(!Open(v4, work, other));
    Base::SecureZero(work, sizeof work);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    std::uint8_t header[512] = {};
    std::memcpy(header, data + 1, size - 1 < sizeof header ? size - 1 : sizeof header);
    if (mode & MODE_RAW)
        FuzzRaw((mode & MODE_V4) != 0, (mode >> 5) & 3, header);
    else
        FuzzSealed(mode, header);
    Base::SecureZero(header, sizeof header);
    return 0;
}
