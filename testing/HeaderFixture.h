// Shared helpers of the header tests: a deterministic generator and decrypted headers of both formats.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ImageHeaderLayout.h"
#include "crypto/IRandomGenerator.h"
#include "crypto/ImageHeader.h"
#include "crypto/Sha256.h"

namespace TesselTest {

using Header = std::array<std::uint8_t, 512>;

// Reproducible bytes, so a failing case can be replayed.
class DeterministicRandom final : public Tessel::IRandomGenerator {
public:
    explicit DeterministicRandom(std::uint32_t seed) : engine_(seed) {}
    bool Generate(std::uint8_t* buffer, std::size_t length) override
    {
        // Each byte uses up one whole engine step and keeps its low 8 bits, so two calls for 16
        // bytes give the same stream as one call for 32.
        for (std::size_t i = 0; i < length; ++i)
            buffer[i] = static_cast<std::uint8_t>(engine_());
        return true;
    }

private:
    std::mt19937 engine_;
};

// Fills the first half of the buffer and then reports failure, so a caller that ignores the result
// goes on with 0xA5 bytes. A request for one byte writes nothing, since 1 / 2 is 0.
class FailingRandom final : public Tessel::IRandomGenerator {
public:
    bool Generate(std::uint8_t* buffer, std::size_t length) override
    {
        std::memset(buffer, 0xA5, length / 2); // a partial fill must not survive
        return false;
    }
};

// The terminating zero is left out: "abc" gives 3 bytes and "" an empty vector.
inline std::vector<std::uint8_t> Bytes(const char* text)
{
    return std::vector<std::uint8_t>(text, text + std::strlen(text));
}

// A decrypted header of the given format, as the system creates it (V4) or as V3 images hold it.
inline Header MakeDecryptedHeader(std::uint8_t format, std::uint32_t seed)
{
    DeterministicRandom random(seed);
    Header h{};
    if (format == Tessel::HEADER_FORMAT_V4) {
        Tessel::CreateHeaderV4(h.data(), random);
        const std::uint64_t dataOffset = Tessel::V4_DATA_OFFSET;
        const std::uint32_t unitSize = Tessel::V4_UNIT_SIZE;
        std::memcpy(h.data() + offsetof(Tessel::HeaderV4Layout, dataOffset), &dataOffset, 8);
        std::memcpy(h.data() + offsetof(Tessel::HeaderV4Layout, unitSize), &unitSize, 4);
    } else {
        // The random fill covers the whole header, so it must come before the version and the
        // digest. The digest goes in last, over the 64 bytes of checkMaterial as they finally
        // stand; changing those later makes the check fail.
        random.Generate(h.data(), h.size());
        h[offsetof(Tessel::HeaderV3Layout, version)] = Tessel::HEADER_FORMAT_V3;
        Tessel::Sha256Context sha;
        Tessel::Begin(sha);
        Tessel::Update(sha, h.data() + offsetof(Tessel::HeaderV3Layout, checkMaterial), 64);
        Tessel::Finish(sha, h.data() + offsetof(Tessel::HeaderV3Layout, checkDigest));
    }
    return h;
}

// Works on its own copy, taken by value, so the caller's decrypted header stays usable for
// comparison. A format other than V4 is sealed as V3, and a refusal throws instead of returning a
// half-sealed header.
inline Header Seal(Header decrypted, std::uint8_t format, std::uint32_t cipher,
                   const std::vector<std::uint8_t>& password)
{
    const bool sealed = format == Tessel::HEADER_FORMAT_V4
                            ? Tessel::SealHeaderV4(decrypted.data(), password.data(),
                                                   static_cast<std::uint32_t>(password.size()), cipher)
                            : Tessel::SealHeaderV3(decrypted.data(), password.data(),
                                                   static_cast<std::uint32_t>(password.size()), cipher);
    if (!sealed)
        throw std::logic_error("seal refused");
    return decrypted;
}

} // namespace TesselTest
