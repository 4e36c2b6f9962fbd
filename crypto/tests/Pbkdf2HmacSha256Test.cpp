// PBKDF2-HMAC-SHA-256: published values, random parameters against OpenSSL, the header derivation.
#include "crypto/Pbkdf2HmacSha256.h"
#include "crypto/tests/VectorFile.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>
#include <vector>

using namespace TesselTest;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes OurPbkdf2(const Bytes& password, const Bytes& salt, std::uint32_t iterations, std::size_t length)
{
    Bytes out(length);
    Tessel::Pbkdf2HmacSha256(password.data(), static_cast<std::uint32_t>(password.size()), salt.data(),
                             static_cast<std::uint32_t>(salt.size()), iterations, out.data(),
                             static_cast<std::uint32_t>(length));
    return out;
}

Bytes OpenSslPbkdf2(const Bytes& password, const Bytes& salt, std::uint32_t iterations, std::size_t length)
{
    Bytes out(length);
    const int ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                                     salt.data(), static_cast<int>(salt.size()), static_cast<int>(iterations),
                                     EVP_sha256(), static_cast<int>(length), out.data());
    EXPECT_EQ(ok, 1);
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

TEST(Pbkdf2HmacSha256, Rfc7914Vectors)
{
    for (const auto& r : LoadVectors("pbkdf2_hmac_sha256.txt", "PBKDF2-HMAC-SHA-256")) {
        SCOPED_TRACE(r.at("Name"));
        const auto expected = Hex(r.at("Output"));
        const auto iterations = static_cast<std::uint32_t>(std::strtoul(r.at("Iterations").c_str(), nullptr, 10));
        EXPECT_EQ(ToHex(OurPbkdf2(Hex(r.at("Password")), Hex(r.at("Salt")), iterations, expected.size())),
                  r.at("Output"));
    }
}

// Passwords of 0 to 130 bytes (around the 64-byte HMAC block), salts of 0 to 80 bytes, small
// iteration counts and output lengths that end inside a block, on a block and several blocks on.
TEST(Pbkdf2HmacSha256, RandomParametersMatchOpenSsl)
{
    std::mt19937 rng(6);
    for (int trial = 0; trial < 300; ++trial) {
        const auto password = RandomBytes(rng, trial < 131 ? static_cast<std::size_t>(trial) : rng() % 131);
        const auto salt = RandomBytes(rng, rng() % 81);
        const auto iterations = static_cast<std::uint32_t>(1 + rng() % 5);
        const std::size_t length = 1 + rng() % 100;
        ASSERT_EQ(OurPbkdf2(password, salt, iterations, length), OpenSslPbkdf2(password, salt, iterations, length))
            << "password " << password.size() << " salt " << salt.size() << " c " << iterations << " dkLen " << length;
    }
    // A longer count, once.
    const auto password = RandomBytes(rng, 20);
    const auto salt = RandomBytes(rng, 32);
    EXPECT_EQ(OurPbkdf2(password, salt, 1000, 40), OpenSslPbkdf2(password, salt, 1000, 40));
}

// The header derivation with a 32-byte password, as when only key files are used: 50000
// iterations, 48 bytes. Key and IV are the first 48 bytes of the 64-byte output, so the IV is the
// start of block 2.
TEST(Pbkdf2HmacSha256, HeaderDerivation)
{
    std::mt19937 rng(7);
    const auto password = RandomBytes(rng, 32);
    const auto salt = RandomBytes(rng, 32);

    Bytes derived(Tessel::V4_DERIVED_SIZE);
    Tessel::Pbkdf2HmacSha256(password.data(), 32, salt.data(), derived.data());
    EXPECT_EQ(derived, OpenSslPbkdf2(password, salt, Tessel::HEADER_KDF_ITERATIONS, 48));

    const Bytes full = OurPbkdf2(password, salt, Tessel::HEADER_KDF_ITERATIONS, 64);
    EXPECT_EQ(Bytes(derived.begin(), derived.begin() + 32), Bytes(full.begin(), full.begin() + 32));
    EXPECT_EQ(Bytes(derived.begin() + 32, derived.end()), Bytes(full.begin() + 32, full.begin() + 48));
}
