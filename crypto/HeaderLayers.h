// The two encryption layers of an image header and its check digest, shared by the manager's
// unlock and seal and by the driver's open. Internal to the crypto library.
//
// V4: outer layer CBC over bytes 32..511 under the header key with the header IV;
//     inner layer CBC over bytes 80..511 under bytes 32..63 with bytes 64..79 as IV.
// V3: outer layer ECB over bytes 32..511 under the header key;
//     inner layer ECB over bytes 64..511 under bytes 32..63.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ImageHeaderLayout.h"
#include "base/SecureZero.h"
#include "crypto/HeaderOpen.h"
#include "crypto/Sha256.h"

namespace Tessel::HeaderLayers {

inline constexpr std::size_t V4_DIGEST_OFFSET = offsetof(HeaderV4Layout, checkDigest);
inline constexpr std::size_t V4_MATERIAL_OFFSET = offsetof(HeaderV4Layout, checkMaterial);
inline constexpr std::size_t V3_DIGEST_OFFSET = offsetof(HeaderV3Layout, checkDigest);
inline constexpr std::size_t V3_MATERIAL_OFFSET = offsetof(HeaderV3Layout, checkMaterial);
inline constexpr std::size_t CHECK_MATERIAL_SIZE = 64;
inline constexpr std::size_t VERSION_OFFSET = offsetof(HeaderV4Layout, version);
inline constexpr std::size_t DATA_KEY_OFFSET = offsetof(HeaderV4Layout, dataKey);
inline constexpr std::size_t INNER_IV_OFFSET = offsetof(HeaderV4Layout, innerIv);

// digest <- SHA-256(material[0..63])
inline void CheckDigest(const std::uint8_t* material, std::uint8_t digest[32])
{
    Sha256Context sha;
    Begin(sha);
    Update(sha, material, CHECK_MATERIAL_SIZE);
    Finish(sha, digest);
    Base::SecureZeroObject(sha);
}

// True when the stored digest equals SHA-256 of the check material.
inline bool DigestMatches(const std::uint8_t* header, std::size_t digestOffset, std::size_t materialOffset)
{
    std::uint8_t computed[32];
    CheckDigest(header + materialOffset, computed);
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < sizeof computed; ++i)
        difference = static_cast<std::uint8_t>(difference | (computed[i] ^ header[digestOffset + i]));
    Base::SecureZero(computed, sizeof computed);
    return difference == 0;
}

// C_i <- E(P_i xor C_(i-1)), C_(-1) = IV
template <class Context>
void CbcEncryptBlocks(const Context& ctx, std::size_t n, const std::uint8_t iv[16], std::uint8_t* first)
{
    const std::uint8_t* previous = iv;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t* block = first + 16 * i;
        EncryptXorInPlace(ctx, previous, block);
        previous = block;
    }
}

// C_i <- E(P_i)
template <class Context>
void EcbEncryptBlocks(const Context& ctx, std::size_t n, std::uint8_t* first)
{
    for (std::size_t i = 0; i < n; ++i)
        EncryptInPlace(ctx, first + 16 * i);
}

// P_i <- D(C_i)
template <class Context>
void EcbDecryptBlocks(const Context& ctx, std::size_t n, std::uint8_t* first)
{
    for (std::size_t i = 0; i < n; ++i)
        DecryptInPlace(ctx, first + 16 * i);
}

// Removes both V4 layers in place. The context is left keyed with the data key; the caller wipes it.
template <class Context>
void RemoveV4(Context& ctx, std::uint8_t header[512], const std::uint8_t headerKey[32], const std::uint8_t headerIv[16])
{
    SetKey(ctx, headerKey);
    CbcDecryptBlocks(ctx, OUTER_LAYER_BLOCKS, headerIv, header + OUTER_LAYER_OFFSET);
    SetKey(ctx, header + DATA_KEY_OFFSET);
    CbcDecryptBlocks(ctx, V4_INNER_LAYER_BLOCKS, header + INNER_IV_OFFSET, header + V4_INNER_LAYER_OFFSET);
}

template <class Context>
void AddV4(Context& ctx, std::uint8_t header[512], const std::uint8_t headerKey[32], const std::uint8_t headerIv[16])
{
    SetKey(ctx, header + DATA_KEY_OFFSET);
    CbcEncryptBlocks(ctx, V4_INNER_LAYER_BLOCKS, header + INNER_IV_OFFSET, header + V4_INNER_LAYER_OFFSET);
    SetKey(ctx, headerKey);
    CbcEncryptBlocks(ctx, OUTER_LAYER_BLOCKS, headerIv, header + OUTER_LAYER_OFFSET);
}

template <class Context>
void RemoveV3(Context& ctx, std::uint8_t header[512], const std::uint8_t headerKey[32])
{
    SetKey(ctx, headerKey);
    EcbDecryptBlocks(ctx, OUTER_LAYER_BLOCKS, header + OUTER_LAYER_OFFSET);
    SetKey(ctx, header + DATA_KEY_OFFSET);
    EcbDecryptBlocks(ctx, V3_INNER_LAYER_BLOCKS, header + V3_INNER_LAYER_OFFSET);
}

template <class Context>
void AddV3(Context& ctx, std::uint8_t header[512], const std::uint8_t headerKey[32])
{
    SetKey(ctx, header + DATA_KEY_OFFSET);
    EcbEncryptBlocks(ctx, V3_INNER_LAYER_BLOCKS, header + V3_INNER_LAYER_OFFSET);
    SetKey(ctx, headerKey);
    EcbEncryptBlocks(ctx, OUTER_LAYER_BLOCKS, header + OUTER_LAYER_OFFSET);
}

inline bool IsOpenV4(const std::uint8_t header[512])
{
    return DigestMatches(header, V4_DIGEST_OFFSET, V4_MATERIAL_OFFSET);
}

inline bool IsOpenV3(const std::uint8_t header[512])
{
    return header[VERSION_OFFSET] == HEADER_FORMAT_V3 && DigestMatches(header, V3_DIGEST_OFFSET, V3_MATERIAL_OFFSET);
}

} // namespace Tessel::HeaderLayers
