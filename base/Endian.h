// Loads and stores of unsigned numbers in a fixed byte order, whatever the processor's: the image
// header, the control records and the block ciphers are little-endian, SHA-256 big-endian.
// Standard C++ only, below every other part of the tree.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace Base {

inline std::uint32_t ByteSwap32(std::uint32_t w)
{
    return (w >> 24) | ((w >> 8) & 0xFF00) | ((w << 8) & 0xFF0000) | (w << 24);
}

inline std::uint32_t LoadLE32(const std::uint8_t* p)
{
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return std::endian::native == std::endian::little ? w : ByteSwap32(w);
}

inline void StoreLE32(std::uint8_t* p, std::uint32_t w)
{
    if constexpr (std::endian::native != std::endian::little)
        w = ByteSwap32(w);
    std::memcpy(p, &w, 4);
}

inline std::uint32_t LoadBE32(const std::uint8_t* p)
{
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return std::endian::native == std::endian::big ? w : ByteSwap32(w);
}

inline void StoreBE32(std::uint8_t* p, std::uint32_t w)
{
    if constexpr (std::endian::native != std::endian::big)
        w = ByteSwap32(w);
    std::memcpy(p, &w, 4);
}

// The low `bytes` bytes of value, least significant first (a field of 1 to 8 bytes).
inline void StoreLE(std::uint8_t* p, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace Base
