// A source of random bytes; header creation, image creation and the password tools take one.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Tessel {

class IRandomGenerator {
public:
    virtual ~IRandomGenerator() = default;
    // Fills length bytes; false when no random bytes can be produced.
    virtual bool Generate(std::uint8_t* buffer, std::size_t length) = 0;
};

} // namespace Tessel
