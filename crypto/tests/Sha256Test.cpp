// SHA-256: published values, any split of the input, padding boundaries, the 64-bit byte count.
#include "crypto/Sha256.h"
#include "crypto/tests/VectorFile.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

using namespace TesselTest;

namespace {

using Digest = std::array<std::uint8_t, 32>;

Digest OurSha256(const std::vector<std::uint8_t>& m)
{
    Tessel::Sha256Context ctx;
    Digest d;
    Tessel::Begin(ctx);
    Tessel::Update(ctx, m.data(), static_cast<std::uint32_t>(m.size()));
    Tessel::Finish(ctx, d.data());
    return d;
}

Digest OpenSslSha256(const std::vector<std::uint8_t>& m)
{
    Digest d;
    SHA256(m.data(), m.size(), d.data());
    return d;
}

std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

} // namespace

TEST(Sha256, PublishedValues)
{
    for (const auto& r : LoadVectors("sha256.txt", "SHA-256")) {
        SCOPED_TRACE(r.at("Name"));
        const auto unit = Hex(r.at("Message"));
        const std::size_t repeat = r.count("Repeat") ? std::strtoul(r.at("Repeat").c_str(), nullptr, 10) : 1;
        std::vector<std::uint8_t> message;
        for (std::size_t i = 0; i < repeat; ++i)
            message.insert(message.end(), unit.begin(), unit.end());

        EXPECT_EQ(ToHex(OurSha256(message).data(), 32), r.at("Digest"));

        // The same message fed one byte at a time.
        Tessel::Sha256Context ctx;
        Digest d;
        Tessel::Begin(ctx);
        for (const std::uint8_t b : message)
            Tessel::Update(ctx, &b, 1);
        Tessel::Finish(ctx, d.data());
        EXPECT_EQ(ToHex(d.data(), 32), r.at("Digest"));
    }
}

// Random messages of 0 to 200 bytes cut into pieces at random points, with empty pieces and
// pieces ending on 64-byte boundaries, against one-shot OpenSSL. One context is begun again for
// every message, as the random generator does.
TEST(Sha256, AnySplitMatchesOpenSsl)
{
    std::mt19937 rng(1);
    Tessel::Sha256Context ctx;
    for (std::size_t length = 0; length <= 200; ++length) {
        const auto message = RandomBytes(rng, length);
        const Digest expected = OpenSslSha256(message);
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::size_t> cuts;
            const int ncuts = static_cast<int>(rng() % 7);
            for (int i = 0; i < ncuts; ++i) {
                if (rng() % 3 == 0)
                    cuts.push_back(64 * (rng() % (length / 64 + 1))); // on a block boundary
                else
                    cuts.push_back(rng() % (length + 1));
            }
            if (trial == 0)
                cuts.push_back(0); // a leading empty piece
            cuts.push_back(length);
            std::sort(cuts.begin(), cuts.end());

            Tessel::Begin(ctx);
            std::size_t from = 0;
            for (const std::size_t to : cuts) {
                // an empty piece may come with a null pointer
                Tessel::Update(ctx, to == from ? nullptr : message.data() + from,
                               static_cast<std::uint32_t>(to - from));
                from = to;
            }
            Digest d;
            Tessel::Finish(ctx, d.data());
            ASSERT_EQ(d, expected) << "length " << length << " trial " << trial;
        }
    }
}

// 55 bytes leave room for the padding in the one block; 56 to 63 need a second one; 64 start a
// fresh padding block. Also one block further on.
TEST(Sha256, PaddingBoundaries)
{
    std::mt19937 rng(2);
    for (const std::size_t length : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 127u, 128u}) {
        SCOPED_TRACE(length);
        const auto message = RandomBytes(rng, length);
        EXPECT_EQ(OurSha256(message), OpenSslSha256(message));
        const std::vector<std::uint8_t> zeros(length, 0);
        EXPECT_EQ(OurSha256(zeros), OpenSslSha256(zeros));
    }
}

// The byte count is 64-bit in two words: the low word carries into the high word, and the
// padding encodes the full count in bits (3 more bits than the byte count). The context is started
// as if a large number of bytes had been absorbed already, and OpenSSL's context the same way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(Sha256, LargeByteCounts)
{
    struct Case {
        std::uint32_t startLow; // bytes absorbed before, a multiple of 64
        std::uint32_t endLow, endHigh;
    };
    const Case cases[] = {
        {0xFFFFFFC0u, 36u, 1u},         // carries into the high word
        {0x7FFFFFC0u, 0x80000024u, 0u}, // bit count above 32 bits, high word still 0
    };
    std::mt19937 rng(3);
    const auto message = RandomBytes(rng, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startLow);
        Tessel::Sha256Context ctx;
        Tessel::Begin(ctx);
        ctx.count[0] = c.startLow;
        Tessel::Update(ctx, message.data(), 100);
        EXPECT_EQ(ctx.count[0], c.endLow);
        EXPECT_EQ(ctx.count[1], c.endHigh);
        Digest ours;
        Tessel::Finish(ctx, ours.data());

        SHA256_CTX ref;
        SHA256_Init(&ref);
        ref.Nl = c.startLow << 3;
        ref.Nh = c.startLow >> 29;
        SHA256_Update(&ref, message.data(), message.size());
        Digest expected;
        SHA256_Final(expected.data(), &ref);
        EXPECT_EQ(ours, expected);
    }
}
#pragma GCC diagnostic pop
