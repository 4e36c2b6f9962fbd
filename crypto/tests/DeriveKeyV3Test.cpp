// The V3 derivation against a plain recomputation with OpenSSL's SHA-256.
#include "crypto/DeriveKeyV3.h"
#include "crypto/Pbkdf2HmacSha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sha256Of(const Bytes& m)
{
    Bytes d(32);
    SHA256(m.data(), m.size(), d.data());
    return d;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One output block the long way: T = SHA-256(P || salt || number), then n times
// T = T xor SHA-256(P || T).
Bytes ReferenceBlock(const Bytes& password, const Bytes& salt, const Bytes& blockNumber, std::uint32_t iterations)
{
    Bytes T = Sha256Of(Concat({password, salt, blockNumber}));
    for (std::uint32_t n = 0; n < iterations; ++n) {
        const Bytes D = Sha256Of(Concat({password, T}));
        for (std::size_t k = 0; k < 32; ++k)
            T[k] ^= D[k];
    }
    return T;
}

Bytes OurDerive(const Bytes& password, const Bytes& salt, std::size_t length, std::uint32_t iterations)
{
    Bytes out(length);
    Tessel::DeriveKeyV3(password.data(), static_cast<std::uint32_t>(password.size()), salt.data(),
                        static_cast<std::uint32_t>(salt.size()), out.data(), static_cast<std::uint32_t>(length),
                        iterations);
    return out;
}

Bytes RandomBytes(std::mt19937& rng, std::size_t n)
{
    Bytes v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

} // namespace

TEST(DeriveKeyV3, ZeroIterationsIsOneHash)
{
    std::mt19937 rng(8);
    const auto password = RandomBytes(rng, 11);
    const auto salt = RandomBytes(rng, 32);
    EXPECT_EQ(OurDerive(password, salt, 32, 0), Sha256Of(Concat({password, salt, {0, 0, 0, 0}})));
}

// 48 bytes: block 0, then the first 16 bytes of block 1, whose number is little-endian.
TEST(DeriveKeyV3, SecondBlockIsCutAndNumberedLittleEndian)
{
    std::mt19937 rng(9);
    const auto password = RandomBytes(rng, 19);
    const auto salt = RandomBytes(rng, 32);
    const Bytes block0 = ReferenceBlock(password, salt, {0x00, 0x00, 0x00, 0x00}, 5);
    const Bytes block1 = ReferenceBlock(password, salt, {0x01, 0x00, 0x00, 0x00}, 5);
    Bytes expected = block0;
    expected.insert(expected.end(), block1.begin(), block1.begin() + 16);
    EXPECT_EQ(OurDerive(password, salt, 48, 5), expected);
}

// Password lengths around the points where P || T or P || salt || number spill into another
// block and beyond one whole block; salts of several lengths; outputs ending inside, on and past
// block boundaries.
TEST(DeriveKeyV3, MatchesReferenceForVariedLengths)
{
    std::mt19937 rng(10);
    for (const std::size_t passwordLength : {0u, 1u, 23u, 24u, 31u, 32u, 55u, 64u, 100u}) {
        for (const std::size_t saltLength : {0u, 32u, 64u}) {
            for (const std::size_t length : {1u, 31u, 32u, 33u, 48u, 64u, 100u}) {
                const auto password = RandomBytes(rng, passwordLength);
                const auto salt = RandomBytes(rng, saltLength);
                const auto iterations = static_cast<std::uint32_t>(rng() % 4);
                Bytes expected;
                for (std::uint8_t i = 0; expected.size() < length; ++i) {
                    const Bytes block = ReferenceBlock(password, salt, {i, 0, 0, 0}, iterations);
                    expected.insert(expected.end(), block.begin(), block.end());
                }
                expected.resize(length);
                ASSERT_EQ(OurDerive(password, salt, length, iterations), expected)
                    << "password " << passwordLength << " salt " << saltLength << " length " << length;
            }
        }
    }
}

// The header derivation: 32-byte password (key-file digest only), 32-byte salt, 32 bytes, 50000.
TEST(DeriveKeyV3, HeaderDerivation)
{
    std::mt19937 rng(11);
    const auto password = RandomBytes(rng, 32);
    const auto salt = RandomBytes(rng, 32);
    EXPECT_EQ(OurDerive(password, salt, Tessel::V3_DERIVED_SIZE, Tessel::HEADER_KDF_ITERATIONS),
              ReferenceBlock(password, salt, {0, 0, 0, 0}, Tessel::HEADER_KDF_ITERATIONS));
}
