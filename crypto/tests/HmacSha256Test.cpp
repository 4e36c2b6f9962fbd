// HMAC-SHA-256: published values, random keys and messages against OpenSSL, key length boundaries.
#include "crypto/HmacSha256.h"
#include "crypto/Sha256.h"
#include "crypto/tests/VectorFile.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <array>
#include <random>
#include <vector>

using namespace TesselTest;

namespace {

using Mac = std::array<std::uint8_t, 32>;

Mac OurHmac(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& message)
{
    Mac out;
    Tessel::HmacSha256(key.data(), static_cast<std::uint32_t>(key.size()), message.data(),
                       static_cast<std::uint32_t>(message.size()), out.data());
    return out;
}

Mac OpenSslHmac(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& message)
{
    // OpenSSL gets real pointers for empty inputs: it does not take a null message.
    static const std::uint8_t dummy = 0;
    Mac out;
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.empty() ? &dummy : key.data(), static_cast<int>(key.size()),
         message.empty() ? &dummy : message.data(), message.size(), out.data(), &length);
    return out;
}

std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

} // namespace

TEST(HmacSha256, Rfc4231Cases)
{
    const auto records = LoadVectors("hmac_sha256.txt", "HMAC-SHA-256");
    EXPECT_EQ(records.size(), 7u);
    for (const auto& r : records) {
        SCOPED_TRACE(r.at("Name"));
        const Mac mac = OurHmac(Hex(r.at("Key")), Hex(r.at("Data")));
        const auto expected = Hex(r.at("Mac")); // case 5 is truncated
        EXPECT_EQ(ToHex(mac.data(), expected.size()), r.at("Mac"));
    }
}

// Keys of every length from 0 to 130 bytes (shorter than, equal to and longer than the block)
// with messages of random length 0 to 200.
TEST(HmacSha256, RandomKeysAndMessagesMatchOpenSsl)
{
    std::mt19937 rng(4);
    for (std::size_t keyLength = 0; keyLength <= 130; ++keyLength) {
        for (int trial = 0; trial < 4; ++trial) {
            const auto key = RandomBytes(rng, keyLength);
            const auto message = RandomBytes(rng, rng() % 201);
            ASSERT_EQ(OurHmac(key, message), OpenSslHmac(key, message))
                << "key " << keyLength << " message " << message.size();
        }
    }
}

// A key of exactly 64 bytes is used as it is, not hashed; a 65-byte key is replaced by its
// digest; a shorter key is padded with zeros, so trailing zero bytes do not change the result.
TEST(HmacSha256, KeyLengthBoundaries)
{
    std::mt19937 rng(5);
    const auto message = RandomBytes(rng, 77);
    auto digestOf = [](const std::vector<std::uint8_t>& key) {
        std::vector<std::uint8_t> d(32);
        SHA256(key.data(), key.size(), d.data());
        return d;
    };

    const auto key64 = RandomBytes(rng, 64);
    EXPECT_EQ(OurHmac(key64, message), OpenSslHmac(key64, message));
    EXPECT_NE(OurHmac(key64, message), OurHmac(digestOf(key64), message));

    const auto key65 = RandomBytes(rng, 65);
    EXPECT_EQ(OurHmac(key65, message), OurHmac(digestOf(key65), message));
    EXPECT_EQ(OurHmac(key65, message), OpenSslHmac(key65, message));

    auto key63 = RandomBytes(rng, 63);
    const Mac short63 = OurHmac(key63, message);
    key63.push_back(0);
    EXPECT_EQ(OurHmac(key63, message), short63);
}

TEST(HmacSha256, EmptyKeyAndMessageMayBeNull)
{
    Mac out;
    Tessel::HmacSha256(nullptr, 0, nullptr, 0, out.data());
    EXPECT_EQ(out, OpenSslHmac({}, {}));
}
