// The 512-byte image header of both formats, as it lies in the file once both layers are removed.
// All numbers little-endian. Offsets are part of the image format and checked at compile time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Tessel {

inline constexpr std::size_t HEADER_SIZE = 512;
inline constexpr std::size_t HEADER_SALT_SIZE = 32;
inline constexpr std::uint8_t HEADER_FORMAT_V3 = 1;
inline constexpr std::uint8_t HEADER_FORMAT_V4 = 2;
inline constexpr std::uint64_t V3_DATA_OFFSET = 512;
inline constexpr std::uint64_t V4_DATA_OFFSET = 1024;
inline constexpr std::uint32_t V4_UNIT_SIZE = 512;

// Outer layer: bytes 32..511 under the header key (both formats).
inline constexpr std::size_t OUTER_LAYER_OFFSET = 32;
inline constexpr std::size_t OUTER_LAYER_BLOCKS = 30;

#pragma pack(push, 1)

struct HeaderV4Layout {
    std::uint8_t salt[32];          // 0: plain
    std::uint8_t dataKey[32];       // 32: inner-layer key, XTS key 1
    std::uint8_t innerIv[16];       // 64: inner-layer CBC IV, XTS tweak base
    std::uint8_t version;           // 80: 2
    std::uint8_t tweakKey[32];      // 81: XTS key 2
    std::uint64_t dataOffset;       // 113
    std::uint32_t unitSize;         // 121
    std::uint8_t checkDigest[32];   // 125: SHA-256 of checkMaterial
    std::uint8_t checkMaterial[64]; // 157
    std::uint8_t filler[291];       // 221
};

struct HeaderV3Layout {
    std::uint8_t salt[32];          // 0: plain
    std::uint8_t dataKey[32];       // 32: inner-layer key, LRW key 1
    std::uint8_t tweakKey[16];      // 64: LRW key 2
    std::uint8_t version;           // 80: 1
    std::uint8_t checkDigest[32];   // 81: SHA-256 of checkMaterial
    std::uint8_t checkMaterial[64]; // 113
    std::uint8_t filler[335];       // 177
};

#pragma pack(pop)

static_assert(sizeof(HeaderV4Layout) == HEADER_SIZE);
static_assert(offsetof(HeaderV4Layout, dataKey) == 32);
static_assert(offsetof(HeaderV4Layout, innerIv) == 64);
static_assert(offsetof(HeaderV4Layout, version) == 80);
static_assert(offsetof(HeaderV4Layout, tweakKey) == 81);
static_assert(offsetof(HeaderV4Layout, dataOffset) == 113);
static_assert(offsetof(HeaderV4Layout, unitSize) == 121);
static_assert(offsetof(HeaderV4Layout, checkDigest) == 125);
static_assert(offsetof(HeaderV4Layout, checkMaterial) == 157);
static_assert(offsetof(HeaderV4Layout, filler) == 221);

static_assert(sizeof(HeaderV3Layout) == HEADER_SIZE);
static_assert(offsetof(HeaderV3Layout, dataKey) == 32);
static_assert(offsetof(HeaderV3Layout, tweakKey) == 64);
static_assert(offsetof(HeaderV3Layout, version) == 80);
static_assert(offsetof(HeaderV3Layout, checkDigest) == 81);
static_assert(offsetof(HeaderV3Layout, checkMaterial) == 113);
static_assert(offsetof(HeaderV3Layout, filler) == 177);

// Inner layer: V4 CBC over 80..511 with IV at 64; V3 ECB over 64..511.
inline constexpr std::size_t V4_INNER_LAYER_OFFSET = offsetof(HeaderV4Layout, version);
inline constexpr std::size_t V4_INNER_LAYER_BLOCKS = 27;
inline constexpr std::size_t V3_INNER_LAYER_OFFSET = offsetof(HeaderV3Layout, tweakKey);
inline constexpr std::size_t V3_INNER_LAYER_BLOCKS = 28;
static_assert(V4_INNER_LAYER_OFFSET + 16 * V4_INNER_LAYER_BLOCKS == HEADER_SIZE);
static_assert(V3_INNER_LAYER_OFFSET + 16 * V3_INNER_LAYER_BLOCKS == HEADER_SIZE);
static_assert(OUTER_LAYER_OFFSET + 16 * OUTER_LAYER_BLOCKS == HEADER_SIZE);

} // namespace Tessel
