// The first 512 bytes of an image as read from the file. Once a header is unlocked the buffer
// holds the decrypted header, so it is wiped whenever it goes, on every path.
#pragma once
#include <cstdint>

#include "ImageHeaderLayout.h"
#include "base/SecureZero.h"

struct ImageHeaderBuffer {
    std::uint8_t bytes[Tessel::HEADER_SIZE] = {};

    ImageHeaderBuffer() = default;
    ImageHeaderBuffer(const ImageHeaderBuffer&) = default;
    ImageHeaderBuffer& operator=(const ImageHeaderBuffer&) = default;
    ~ImageHeaderBuffer() { Base::SecureZero(bytes, sizeof bytes); }

    std::uint8_t* data() noexcept { return bytes; }
    const std::uint8_t* data() const noexcept { return bytes; }
    static constexpr std::size_t size() noexcept { return Tessel::HEADER_SIZE; }
};
