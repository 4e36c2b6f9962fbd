// The counter-mode keystream of the image fill: block k is E(counter after k increments), one
// increment adding 1 to the first 8 bytes as a little-endian number without carry into the last
// 8; checked against AES-256 from OpenSSL at every level, across the wrap of the low half and
// over calls that continue one another.
#include <gtest/gtest.h>

#include <random>

#include "crypto/Aes256Ctr.h"
#include "crypto/tests/CryptoLevels.h"
#include "crypto/tests/SectorTestSupport.h"
#include "crypto/tests/VectorFile.h"

namespace {

using namespace TesselTest;

Buffer ReferenceStream(const Buffer& key, const Buffer& counter, std::size_t blocks)
{
    std::uint64_t low = 0;
    for (int i = 7; i >= 0; --i)
        low = low << 8 | counter[i];
    Buffer stream(16 * blocks);
    for (std::size_t k = 0; k < blocks; ++k) {
        const std::uint64_t value = low + k; // modulo 2^64
        for (int i = 0; i < 8; ++i)
            stream[16 * k + i] = static_cast<std::uint8_t>(value >> (8 * i));
        std::copy(counter.begin() + 8, counter.end(), stream.begin() + 16 * std::ptrdiff_t(k) + 8);
    }
    ReferenceEcb(Tessel::CIPHER_AES256, false, key.data(), stream.data(), stream.size());
    return stream;
}

Buffer Advanced(const Buffer& counter, std::uint64_t n)
{
    Buffer c = counter;
    std::uint64_t low = 0;
    for (int i = 7; i >= 0; --i)
        low = low << 8 | c[i];
    low += n;
    for (int i = 0; i < 8; ++i)
        c[i] = static_cast<std::uint8_t>(low >> (8 * i));
    return c;
}

TEST(Aes256Ctr, KeystreamFollowsTheCounterRuleAtEveryLevel)
{
    std::mt19937_64 random(3202);
    const std::size_t sizes[] = {0, 1, 3, 4, 7, 8, 31, 32, 33, 257, 1000, 4096};
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        for (std::size_t i = 0; i < std::size(sizes); ++i) {
            const Buffer key = RandomBytes(random, 32);
            Buffer counter = RandomBytes(random, 16);
            if (i % 3 == 0) // just below the wrap of the low half: no carry into bytes 8..15
                for (int b = 0; b < 8; ++b)
                    counter[b] = b == 0 ? static_cast<std::uint8_t>(0xFF - random() % 40) : 0xFF;
            Tessel::Aes256Context ctx;
            Tessel::SetKey(ctx, key.data());
            Buffer out(16 * sizes[i] + 16, 0x5A);
            Buffer running = counter;
            Tessel::Aes256CtrFill(ctx, running.data(), out.data(), sizes[i]);
            EXPECT_EQ(ReferenceStream(key, counter, sizes[i]), Buffer(out.begin(), out.end() - 16))
                << LevelName(level) << " " << sizes[i] << " blocks";
            EXPECT_EQ(Buffer(16, 0x5A), Buffer(out.end() - 16, out.end())) << "wrote past the end";
            EXPECT_EQ(Advanced(counter, sizes[i]), running);
        }
    }
}

TEST(Aes256Ctr, CallsContinueTheStream)
{
    std::mt19937_64 random(77);
    const Buffer key = RandomBytes(random, 32);
    Buffer counter = RandomBytes(random, 16);
    counter[0] = 0xF0;
    std::fill(counter.begin() + 1, counter.begin() + 8, 0xFF); // the wrap falls inside
    const std::size_t total = 5000;
    const Buffer expected = ReferenceStream(key, counter, total);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        Tessel::Aes256Context ctx;
        Tessel::SetKey(ctx, key.data());
        Buffer running = counter;
        Buffer out(16 * total);
        for (std::size_t done = 0; done < total;) {
            const std::size_t n = std::min<std::size_t>(total - done, random() % 300);
            Tessel::Aes256CtrFill(ctx, running.data(), out.data() + 16 * done, n);
            done += n;
        }
        EXPECT_EQ(expected, out) << LevelName(level);
        EXPECT_EQ(Advanced(counter, total), running);
    }
}

} // namespace
