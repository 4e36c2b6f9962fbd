// LRW sector engines and their tweak context: agreement with a plain GF(2^128) multiplication
// and block-by-block encryption through OpenSSL (AES-256) and libgcrypt (Twofish-256), the index
// repeating every 2^23 units, the same bytes and end state from every fast path as from the
// portable code, and the edge cases of the tweak context.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <random>
#include <string>

#include "crypto/Aes256.h"
#include "crypto/LrwSectorCipher.h"
#include "crypto/LrwTweakContext.h"
#include "crypto/Twofish256.h"
#include "crypto/tests/CryptoLevels.h"
#include "crypto/tests/SectorTestSupport.h"
#include "crypto/tests/VectorFile.h"

namespace {

using namespace TesselTest;
using Tessel::Block128;
using Tessel::CipherId;

// 2^23 units of 512 bytes are 2^32 bytes, the point at which the byte offset modulo 2^32 returns
// to 0.
constexpr std::uint64_t REPEAT = std::uint64_t{1} << 23;

std::string HexOf(const Block128& v)
{
    std::uint8_t b[16];
    Tessel::StoreBlock128(v, b);
    return ToHex(b, 16);
}

// Goes through the bytes of a V3 header, so the engine gets its keys by way of KeyMaterialV3. Any
// cipher other than AES-256 is taken as Twofish-256.
std::unique_ptr<Tessel::SectorCipher> MakeLrw(CipherId cipher, const Buffer& dataKey, const Buffer& tweakKey)
{
    const Buffer header = V3HeaderWith(dataKey, tweakKey);
    const Tessel::KeyMaterialV3 keys(header.data());
    if (cipher == Tessel::CIPHER_AES256)
        return std::make_unique<Tessel::LrwSectorCipher<Tessel::Aes256Context>>(keys);
    return std::make_unique<Tessel::LrwSectorCipher<Tessel::Twofish256Context>>(keys);
}

// The downcast is unchecked: cipher must be the value the engine was made with. The reference is
// valid only as long as the engine.
const Tessel::LrwTweakContext& TweakContextOf(CipherId cipher, const Tessel::SectorCipher& engine)
{
    if (cipher == Tessel::CIPHER_AES256)
        return static_cast<const Tessel::LrwSectorCipher<Tessel::Aes256Context>&>(engine).TweakContext();
    return static_cast<const Tessel::LrwSectorCipher<Tessel::Twofish256Context>&>(engine).TweakContext();
}

// Block j of unit u: I = ((u * 512) mod 2^32) / 16 + j, T = K2 * I; C = E(P xor T) xor T.
Buffer ReferenceLrw(CipherId cipher, bool decrypt, const Buffer& dataKey, const Buffer& tweakKey, std::uint64_t unit,
                    std::uint32_t count, const Buffer& input)
{
    Buffer data(input.begin(), input.begin() + std::ptrdiff_t{count} * 512);
    Buffer tweaks(data.size());
    const Block128 k2 = Tessel::LoadBlock128(tweakKey.data());
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint64_t u = unit + k;
        for (std::uint64_t j = 0; j < 32; ++j) {
            // For u = 2^23 + 1 and j = 5 the byte offset is 512 after the reduction, so the index
            // is 32 + 5 = 37. The product u * 512 may overflow 64 bits without harm, since 2^32
            // divides 2^64. The index stays below 2^28, hence the zero high half in the
            // multiplication.
            const std::uint64_t index = ((u * 512) % (std::uint64_t{1} << 32)) / 16 + j;
            Tessel::StoreBlock128(GfMultiply(k2, {index, 0}), tweaks.data() + 512 * std::size_t{k} + 16 * j);
        }
    }
    // All tweaks are ready beforehand, so the whole buffer can pass through one ECB call between
    // two XORs. Decryption has the same shape, P = D(C xor T) xor T, and needs no branch of its
    // own.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] ^= tweaks[i];
    ReferenceEcb(cipher, decrypt, dataKey.data(), data.data(), data.size());
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] ^= tweaks[i];
    return data;
}

// Unit numbers that matter: small, around multiples of 2^23, near 2^64, anywhere.
std::uint64_t InterestingUnit(std::mt19937_64& random, int i)
{
    switch (i % 4) {
    case 0:
        return random() % 100;
    case 1:
        // Starts 1 to 8 units below a multiple of 2^23, so a run of 9 units or more is sure to
        // cross it.
        return (1 + random() % 1000) * REPEAT - 1 - random() % 8;
    case 2:
        // Longer runs from here wrap the 64-bit unit number to 0. The index carries on correctly
        // because 2^64 is itself a multiple of 2^23.
        return ~std::uint64_t{0} - random() % 8;
    default:
        return random();
    }
}

class LrwByCipher : public ::testing::TestWithParam<CipherId> {};

TEST_P(LrwByCipher, MatchesPlainFieldMultiplication)
{
    const CipherId cipher = GetParam();
    // A fixed seed per cipher makes a failing trial repeat with the same keys and data.
    std::mt19937_64 random(cipher * 65537);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        // Set before the engine is made and kept to the end of the loop body, so key setup and all
        // calls fall under the same level.
        const ScopedCryptoLevel scope(level);
        SCOPED_TRACE(LevelName(level));
        // Eight trials take each of the four kinds of unit number twice.
        for (int trial = 0; trial < 8; ++trial) {
            const Buffer dataKey = RandomBytes(random, 32), tweakKey = RandomBytes(random, 16);
            const std::uint64_t unit = InterestingUnit(random, trial);
            const std::uint32_t count = 1 + static_cast<std::uint32_t>(random() % 24);
            auto engine = MakeLrw(cipher, dataKey, tweakKey);
            const Buffer plain = RandomBytes(random, 512 * std::size_t{count});
            const Buffer expected = ReferenceLrw(cipher, false, dataKey, tweakKey, unit, count, plain);
            EXPECT_EQ(expected, Apply(*engine, Op::Encrypt, unit, count, plain)) << "unit " << unit;
            // The reference must also undo its own output, so an error in it is less likely to
            // pass for one in the engine.
            EXPECT_EQ(plain, ReferenceLrw(cipher, true, dataKey, tweakKey, unit, count, expected));
            EXPECT_EQ(plain, Apply(*engine, Op::DecryptInPlace, unit, count, expected)) << "unit " << unit;
        }
    }
}

// Units u and u + 2^23 encrypt alike, and a run across a multiple of 2^23 (where the index falls
// back to 0) gives the same bytes in one call as unit by unit.
TEST_P(LrwByCipher, IndexRepeatsEvery2To23Units)
{
    const CipherId cipher = GetParam();
    std::mt19937_64 random(cipher * 8191);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        SCOPED_TRACE(LevelName(level));
        // The order in which the two arguments draw from the generator is up to the compiler. That
        // is fine here, as results are compared only with others from the same engine.
        auto engine = MakeLrw(cipher, RandomBytes(random, 32), RandomBytes(random, 16));
        // The byte offset of u modulo 2^32 is 2^32 - 1024, so the four units begin at index 2^28 -
        // 64, 2^28 - 32, 0 and 32.
        const std::uint64_t u = 3 * REPEAT - 2; // units 3*2^23 - 2 .. 3*2^23 + 1
        const Buffer data = RandomBytes(random, 4 * 512);
        for (const Op op : ALL_OPS) {
            const Buffer whole = Apply(*engine, op, u, 4, data);
            Buffer single;
            for (std::uint32_t k = 0; k < 4; ++k) {
                // Reaches to the end of the data, but Apply with a count of 1 uses just its first
                // 512 bytes.
                const Buffer part(data.begin() + 512 * k, data.end());
                const Buffer out = Apply(*engine, op, u + k, 1, part);
                single.insert(single.end(), out.begin(), out.end());
            }
            EXPECT_EQ(whole, single) << OpName(op);
            EXPECT_EQ(whole, Apply(*engine, op, u + REPEAT, 4, data)) << OpName(op);
            EXPECT_EQ(whole, Apply(*engine, op, u + 5 * REPEAT, 4, data)) << OpName(op);
        }
    }
}

// Every fast path gives the portable bytes for all four operations and request sizes from 0 to
// 300 units, and leaves the tweak context where the portable code leaves it.
TEST_P(LrwByCipher, FastPathsGiveThePortableBytes)
{
    const CipherId cipher = GetParam();
    if (FastLevels().empty())
        GTEST_SKIP() << "no fast path on this processor";
    std::mt19937_64 random(cipher * 2147483647ull);
    const std::uint32_t counts[] = {0, 1, 2, 15, 16, 17, 31, 33, 128, 300};
    for (int trial = 0; trial < 14; ++trial) {
        const Buffer dataKey = RandomBytes(random, 32), tweakKey = RandomBytes(random, 16);
        // The first ten trials take the listed sizes, the last four a random one. On even trials
        // the start unit below lies 0 to count units before a multiple of 2^23; the + 1 in its
        // modulo keeps the divisor from being 0 when count is 0.
        const std::uint32_t count = trial < 10 ? counts[trial] : static_cast<std::uint32_t>(random() % 301);
        // Half of the requests run across a multiple of 2^23.
        const std::uint64_t unit =
            trial % 2 == 0 ? (1 + random() % 100) * REPEAT - random() % (count + 1) : InterestingUnit(random, trial);
        const Buffer data = RandomBytes(random, 512 * std::size_t{count});
        Buffer portable[4];
        // For each operation the 16 tweak bytes followed by the 16 index bytes, in a slot chosen
        // by the value of Op.
        Buffer endState[4];
        {
            const ScopedCryptoLevel scope(Tessel::CryptoLevel::Portable);
            auto engine = MakeLrw(cipher, dataKey, tweakKey);
            for (const Op op : ALL_OPS) {
                portable[static_cast<int>(op)] = Apply(*engine, op, unit, count, data);
                // Read straight after the call, because the next operation on this engine replaces
                // the state.
                const Tessel::LrwTweakContext& c = TweakContextOf(cipher, *engine);
                endState[static_cast<int>(op)] = Buffer(c.tweak, c.tweak + 16);
                endState[static_cast<int>(op)].insert(endState[static_cast<int>(op)].end(), c.index, c.index + 16);
            }
        }
        // Slots 0 and 1 are the two encrypting forms, 2 and 3 the two decrypting ones; each pair
        // may differ only in where the output goes.
        EXPECT_EQ(portable[0], portable[1]);
        EXPECT_EQ(portable[2], portable[3]);
        for (const Tessel::CryptoLevel level : FastLevels()) {
            const ScopedCryptoLevel scope(level);
            auto engine = MakeLrw(cipher, dataKey, tweakKey);
            for (const Op op : ALL_OPS) {
                EXPECT_EQ(portable[static_cast<int>(op)], Apply(*engine, op, unit, count, data))
                    << LevelName(level) << " " << OpName(op) << " trial " << trial << " count " << count;
                if (count == 0)
                    continue; // nothing ran, nothing was left behind
                const Tessel::LrwTweakContext& c = TweakContextOf(cipher, *engine);
                Buffer state(c.tweak, c.tweak + 16);
                state.insert(state.end(), c.index, c.index + 16);
                EXPECT_EQ(endState[static_cast<int>(op)], state) << LevelName(level) << " " << OpName(op);
            }
        }
        {
            // Made outside the scoped levels, so the round trip runs at whatever level is then in
            // force.
            auto engine = MakeLrw(cipher, dataKey, tweakKey);
            EXPECT_EQ(data, Apply(*engine, Op::Decrypt, unit, count, portable[0]));
        }
    }
}

TEST_P(LrwByCipher, CountZeroTouchesNothing)
{
    std::mt19937_64 random(0);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        auto engine = MakeLrw(GetParam(), RandomBytes(random, 32), RandomBytes(random, 16));
        ExpectCountZeroTouchesNothing(*engine, random());
    }
}

TEST_P(LrwByCipher, DestructorWipesTheKeys)
{
    const CipherId cipher = GetParam();
    std::mt19937_64 random(17);
    const Buffer dataKey = RandomBytes(random, 32), tweakKey = RandomBytes(random, 16);
    const Buffer header = V3HeaderWith(dataKey, tweakKey);
    const Tessel::KeyMaterialV3 keys(header.data());
    // The argument is a null pointer that carries only the engine type; it is never dereferenced.
    auto check = [&](auto* tag) {
        using Engine = std::remove_pointer_t<decltype(tag)>;
        // Zeroed first: the object has padding the engine never writes, which would otherwise show
        // whatever the stack held before.
        alignas(Engine) unsigned char storage[sizeof(Engine)] = {};
        // Built in a local array that outlives the object, so the bytes can still be read after
        // the explicit destructor call.
        Engine* engine = new (storage) Engine(keys);
        Buffer unit = RandomBytes(random, 512);
        // One request fills the tweak and index, so that working state is there to be wiped as
        // well as keys.
        engine->EncryptInPlace(3, 1, unit.data());
        // Without finding the key here first, its absence after the destructor would prove
        // nothing.
        ASSERT_TRUE(Contains(storage, sizeof storage, tweakKey));
        engine->~Engine();
        EXPECT_FALSE(Contains(storage, sizeof storage, tweakKey));
        // Counting every non-zero byte also covers what a search for the tweak key would miss,
        // such as tables derived from it.
        std::size_t nonZero = 0;
        for (unsigned char b : storage)
            nonZero += b != 0;
        EXPECT_LE(nonZero, sizeof(void*)); // the virtual-table pointer
    };
    if (cipher == Tessel::CIPHER_AES256)
        check(static_cast<Tessel::LrwSectorCipher<Tessel::Aes256Context>*>(nullptr));
    else
        check(static_cast<Tessel::LrwSectorCipher<Tessel::Twofish256Context>*>(nullptr));
}

INSTANTIATE_TEST_SUITE_P(Ciphers, LrwByCipher, ::testing::Values(Tessel::CIPHER_AES256, Tessel::CIPHER_TWOFISH256),
                         [](const ::testing::TestParamInfo<CipherId>& p) {
                             return std::string(p.param == Tessel::CIPHER_AES256 ? "Aes256" : "Twofish256");
                         });

Block128 TweakOf(const Tessel::LrwTweakContext& c) { return Tessel::LoadBlock128(c.tweak); }
Block128 IndexOf(const Tessel::LrwTweakContext& c) { return Tessel::LoadBlock128(c.index); }

TEST(LrwTweakContext, TablesAndEdgesOfTheField)
{
    // x^127 * x = x^7 + x^2 + x + 1: byte 0 = 0x87.
    std::uint8_t k2[16] = {};
    k2[15] = 0x80;
    Tessel::LrwTweakContext c;
    c.Initialise(k2);
    // With K2 = x^127, power[1] is K2 * x: the bit shifted out at the top returns as 128 + 4 + 2 +
    // 1 = 0x87 in byte 0, and byte 15 is cleared.
    EXPECT_EQ("87000000000000000000000000000000", ToHex(c.power[1], 16));
    EXPECT_EQ(ToHex(k2, 16), ToHex(c.tweakKey, 16));

    // Index 2^128 - 1 advanced once: I = 0 and T = 0.
    std::mt19937_64 random(5);
    const Buffer key = RandomBytes(random, 16);
    c.Initialise(key.data());
    c.SetIndex({~std::uint64_t{0}, ~std::uint64_t{0}});
    EXPECT_EQ(HexOf(GfMultiply(Tessel::LoadBlock128(key.data()), {~std::uint64_t{0}, ~std::uint64_t{0}})),
              HexOf(TweakOf(c)));
    // Adding 1 flips all 128 index bits, the longest possible carry, so the change to the tweak
    // must cancel it completely.
    c.Advance();
    EXPECT_EQ(0u, IndexOf(c).lo | IndexOf(c).hi);
    EXPECT_EQ(0u, TweakOf(c).lo | TweakOf(c).hi);
}

TEST(LrwTweakContext, AdvancingKeepsTheTweakTheProductOfKeyAndIndex)
{
    std::mt19937_64 random(6);
    for (int trial = 0; trial < 20; ++trial) {
        const Buffer key = RandomBytes(random, 16);
        const Block128 k2 = Tessel::LoadBlock128(key.data());
        Tessel::LrwTweakContext c;
        c.Initialise(key.data());
        // Start just below a carry out of the low half, or anywhere.
        Block128 i = trial % 2 ? Block128{~std::uint64_t{0} - random() % 40, random()} : Block128{random(), random()};
        c.SetIndex(i);
        // On odd trials the low half starts at most 39 below its maximum, so it overflows into the
        // high half after 40 steps at the latest, well within the 80.
        for (int step = 0; step < 80; ++step) {
            ASSERT_EQ(HexOf(GfMultiply(k2, i)), HexOf(TweakOf(c))) << "trial " << trial << " step " << step;
            ASSERT_EQ(HexOf(i), HexOf(IndexOf(c)));
            Buffer block = RandomBytes(random, 16);
            Buffer expected = block;
            for (int b = 0; b < 16; ++b)
                expected[b] ^= c.tweak[b];
            c.Apply(block.data());
            ASSERT_EQ(expected, block);
            c.Advance();
            // Keeps a separate count next to the context's own; the carry into the high half has
            // to agree in both.
            i = Tessel::Add64(i, 1);
        }
    }
}

} // namespace
