// XTS sector engines: the IEEE 1619 and NIST XTS-AES-256 known answers, agreement with OpenSSL
// (AES-256) and libgcrypt (Twofish-256) for random keys, tweak bases and unit numbers, the same
// bytes from every fast path as from the portable code, and the edge cases of the mode.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <random>
#include <string>

#include "crypto/Aes256.h"
#include "crypto/Twofish256.h"
#include "crypto/XtsSectorCipher.h"
#include "crypto/tests/CryptoLevels.h"
#include "crypto/tests/SectorTestSupport.h"
#include "crypto/tests/VectorFile.h"

namespace {

using namespace TesselTest;
using Tessel::Block128;
using Tessel::CipherId;

// Builds the engine from a decrypted V4 header. The key material is a local that dies on return,
// so the engine must not refer to it afterwards. Every cipher other than AES-256 gets the Twofish
// engine, so a new cipher needs its own branch here.
std::unique_ptr<Tessel::SectorCipher> MakeXts(CipherId cipher, const Buffer& header)
{
    const Tessel::KeyMaterialV4 keys(header.data());
    if (cipher == Tessel::CIPHER_AES256)
        return std::make_unique<Tessel::XtsSectorCipher<Tessel::Aes256Context>>(keys);
    return std::make_unique<Tessel::XtsSectorCipher<Tessel::Twofish256Context>>(keys);
}

// The reference of a whole request: unit u + k has the tweak value base + (u + k).
Buffer ReferenceXts(CipherId cipher, bool decrypt, const Buffer& key1, const Buffer& key2, const Block128& base,
                    std::uint64_t unit, std::uint32_t count, const Buffer& input)
{
    // The input may be longer than the request; the first count * 512 bytes are copied, and the
    // reference then works in place on that copy.
    Buffer out(input.begin(), input.begin() + std::ptrdiff_t{count} * 512);
    for (std::uint32_t k = 0; k < count; ++k) {
        std::uint8_t tweak[16];
        // unit + k is a 64-bit sum and wraps before it is added to the 128-bit base: after unit
        // 2^64 - 1 comes base + 0, not base + 2^64. The engines are held to the same rule.
        Tessel::StoreBlock128(Tessel::Add64(base, unit + k), tweak);
        ReferenceXtsUnit(cipher, decrypt, key1.data(), key2.data(), tweak, out.data() + 512 * std::size_t{k});
    }
    return out;
}

// Checks the published vectors in both directions at each supported level. The comparison is on
// hex text, so the file's PT and CT must be written exactly as ToHex prints them.
TEST(XtsSectorCipher, AesMatchesIeee1619AndNistKnownAnswers)
{
    const auto units = LoadVectors("xts_aes256.txt", "Units of 512 bytes");
    const auto shortUnits = LoadVectors("xts_aes256.txt", "Short units");
    std::mt19937_64 random(1619);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        SCOPED_TRACE(LevelName(level));
        for (const auto& v : units) {
            SCOPED_TRACE(v.at("Name"));
            // With a base of zero the tweak value is the data unit sequence number itself, which
            // is what the published vectors encrypt under the second key.
            auto engine = MakeXts(Tessel::CIPHER_AES256, V4HeaderWith(Hex(v.at("Key1")), Hex(v.at("Key2")), {0, 0}));
            const std::uint64_t unit = std::stoull(v.at("DataUnitSeqNumber"));
            EXPECT_EQ(v.at("CT"), ToHex(Apply(*engine, Op::Encrypt, unit, 1, Hex(v.at("PT")))));
            EXPECT_EQ(v.at("PT"), ToHex(Apply(*engine, Op::DecryptInPlace, unit, 1, Hex(v.at("CT")))));
        }
        // A short data unit is the beginning of a 512-byte unit with the same tweak.
        for (const auto& v : shortUnits) {
            SCOPED_TRACE(v.at("Name"));
            auto engine = MakeXts(Tessel::CIPHER_AES256, V4HeaderWith(Hex(v.at("Key1")), Hex(v.at("Key2")), {0, 0}));
            const std::uint64_t unit = std::stoull(v.at("DataUnitSeqNumber"));
            const Buffer pt = Hex(v.at("PT")), ct = Hex(v.at("CT"));
            // The engine takes whole 512-byte units, so the vector is placed at the front of a
            // unit of random bytes. XTS handles each full 16-byte block on its own, so the random
            // tail cannot change the prefix, and only the prefix is compared.
            Buffer unitPt = RandomBytes(random, 512), unitCt = RandomBytes(random, 512);
            std::copy(pt.begin(), pt.end(), unitPt.begin());
            std::copy(ct.begin(), ct.end(), unitCt.begin());
            EXPECT_EQ(v.at("CT"), ToHex(Apply(*engine, Op::Encrypt, unit, 1, unitPt).data(), ct.size()));
            EXPECT_EQ(v.at("PT"), ToHex(Apply(*engine, Op::Decrypt, unit, 1, unitCt).data(), pt.size()));
        }
    }
}

// Runs each TEST_P below once per cipher in the instantiation near the end of the file; GetParam()
// gives the cipher.
class XtsByCipher : public ::testing::TestWithParam<CipherId> {};

// Tweak bases that matter: zero, random, and low halves that carry into the high half.
Block128 InterestingBase(std::mt19937_64& random, int i)
{
    // Callers pass the trial number, so four trials in a row cover all four kinds of base.
    switch (i % 4) {
    case 0:
        return {0, 0};
    case 1:
        return {~std::uint64_t{0}, random()}; // carry with unit >= 1
    case 2:
        // For example, if the random part is 5, the base is 2^128 - 6, and adding 6 wraps the
        // whole value to zero.
        return {~std::uint64_t{0} - (random() % 200), ~std::uint64_t{0}}; // carry out of 2^128 too
    default:
        return {random(), random()};
    }
}

// Compares the engine with an independent library over random requests of 1 to 40 units. The
// generator is seeded once, outside the level loop, so each level sees different keys; reproducing
// a failing trial needs the level as well as the trial number.
TEST_P(XtsByCipher, MatchesTheReferenceLibraryUnitByUnit)
{
    const CipherId cipher = GetParam();
    std::mt19937_64 random(cipher * 7919);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        SCOPED_TRACE(LevelName(level));
        for (int trial = 0; trial < 8; ++trial) {
            const Buffer key1 = RandomBytes(random, 32), key2 = RandomBytes(random, 32);
            const Block128 base = InterestingBase(random, trial);
            // Trials 0 to 3 use small unit numbers and trials 4 to 7 the whole 64-bit range, so
            // each kind of base meets both.
            const std::uint64_t unit = trial < 4 ? random() % 1000 : random();
            const std::uint32_t count = 1 + static_cast<std::uint32_t>(random() % 40);
            auto engine = MakeXts(cipher, V4HeaderWith(key1, key2, base));
            const Buffer plain = RandomBytes(random, 512 * std::size_t{count});
            const Buffer expected = ReferenceXts(cipher, false, key1, key2, base, unit, count, plain);
            EXPECT_EQ(expected, Apply(*engine, Op::Encrypt, unit, count, plain)) << "trial " << trial;
            // Checks the reference against itself, so that a fault in the reference's decryption
            // is not mistaken for one in the engine.
            EXPECT_EQ(plain, ReferenceXts(cipher, true, key1, key2, base, unit, count, expected));
            EXPECT_EQ(plain, Apply(*engine, Op::DecryptInPlace, unit, count, expected)) << "trial " << trial;
        }
    }
}

// A base of 2^64 - 1 in its low half and unit 1 give the tweak value (0, high half + 1).
TEST_P(XtsByCipher, TweakAdditionCarriesIntoTheHighHalf)
{
    const CipherId cipher = GetParam();
    std::mt19937_64 random(42);
    const Buffer key1 = RandomBytes(random, 32), key2 = RandomBytes(random, 32);
    const Block128 base{~std::uint64_t{0}, 0x0123456789ABCDEFull};
    const Buffer plain = RandomBytes(random, 512);
    Buffer expected = plain;
    std::uint8_t tweak[16];
    // The sum is written out by hand instead of calling Add64, which ReferenceXts uses. An error
    // in Add64 that affected both engine and reference would still show here.
    Tessel::StoreBlock128({0, 0x0123456789ABCDF0ull}, tweak);
    ReferenceXtsUnit(cipher, false, key1.data(), key2.data(), tweak, expected.data());
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        auto engine = MakeXts(cipher, V4HeaderWith(key1, key2, base));
        EXPECT_EQ(expected, Apply(*engine, Op::Encrypt, 1, 1, plain)) << LevelName(level);
    }
}

// Every fast path gives the portable bytes, for all four operations, request sizes from 0 to
// 300 units and unit numbers anywhere; the in-place and out-of-place forms agree and decryption
// restores the data.
TEST_P(XtsByCipher, FastPathsGiveThePortableBytes)
{
    const CipherId cipher = GetParam();
    if (FastLevels().empty())
        GTEST_SKIP() << "no fast path on this processor";
    std::mt19937_64 random(cipher * 104729);
    // The sizes lie on and around 16 and on either side of 32, where code that handles several
    // units at a time would change over to its remainder. Zero and the long runs are the extremes;
    // trials 10 to 13 draw a random size up to 300.
    const std::uint32_t counts[] = {0, 1, 2, 15, 16, 17, 31, 33, 128, 300};
    for (int trial = 0; trial < 14; ++trial) {
        const Buffer key1 = RandomBytes(random, 32), key2 = RandomBytes(random, 32);
        const Block128 base = InterestingBase(random, trial);
        // Every third trial starts within the last eight unit numbers. In trial 3, with 15 units,
        // the number therefore always passes 2^64 inside the request.
        const std::uint64_t unit = trial % 3 == 0 ? ~std::uint64_t{0} - random() % 8 : random();
        const std::uint32_t count = trial < 10 ? counts[trial] : static_cast<std::uint32_t>(random() % 301);
        const Buffer data = RandomBytes(random, 512 * std::size_t{count});
        const Buffer header = V4HeaderWith(key1, key2, base);
        // Indexed by the value of Op, so the four operations must have the values 0 to 3.
        Buffer portable[4];
        {
            // The braces limit the portable level to this block; it has to end before the loop
            // below selects other levels.
            const ScopedCryptoLevel scope(Tessel::CryptoLevel::Portable);
            auto engine = MakeXts(cipher, header);
            for (const Op op : ALL_OPS)
                portable[static_cast<int>(op)] = Apply(*engine, op, unit, count, data);
        }
        // Relies on the order of Op: values 0 and 1 must be the two encryption forms, and 2 and 3
        // the two decryption forms. Reordering the enumerators would make these checks compare
        // encryption with decryption.
        EXPECT_EQ(portable[0], portable[1]);
        EXPECT_EQ(portable[2], portable[3]);
        {
            const ScopedCryptoLevel scope(Tessel::CryptoLevel::Portable);
            auto engine = MakeXts(cipher, header);
            // Portable decryption must restore the data. Since the fast paths are compared with
            // the portable bytes for every operation, this covers their round trip too.
            EXPECT_EQ(data, Apply(*engine, Op::Decrypt, unit, count, portable[0]));
        }
        for (const Tessel::CryptoLevel level : FastLevels()) {
            const ScopedCryptoLevel scope(level);
            auto engine = MakeXts(cipher, header);
            for (const Op op : ALL_OPS)
                EXPECT_EQ(portable[static_cast<int>(op)], Apply(*engine, op, unit, count, data))
                    << LevelName(level) << " " << OpName(op) << " trial " << trial << " count " << count;
        }
    }
}

// One call over a run of units gives the same bytes as the run cut into several calls, also
// where the unit number passes 2^64.
TEST_P(XtsByCipher, OneCallEqualsManyCalls)
{
    const CipherId cipher = GetParam();
    std::mt19937_64 random(cipher * 31);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        // The second start is 2^64 - 21, so the unit at index 20 has the last number and the one
        // at index 21 has number 0. The third start needs more than 32 bits.
        for (const std::uint64_t first : {std::uint64_t{5}, ~std::uint64_t{0} - 20, std::uint64_t{1} << 40}) {
            const Buffer key1 = RandomBytes(random, 32), key2 = RandomBytes(random, 32);
            auto engine = MakeXts(cipher, V4HeaderWith(key1, key2, {random(), random()}));
            const std::uint32_t count = 40;
            const Buffer data = RandomBytes(random, 512 * count);
            // Decryption runs on the same random data as encryption; any bytes are valid input,
            // because XTS carries no authentication.
            for (const Op op : ALL_OPS) {
                const Buffer whole = Apply(*engine, op, first, count, data);
                Buffer pieces;
                for (std::uint32_t done = 0; done < count;) {
                    // Pieces of 1 to 7 units, cut to what is left, so the loop ends exactly at
                    // count and the cuts fall at irregular places.
                    const std::uint32_t n =
                        std::min<std::uint32_t>(count - done, 1 + static_cast<std::uint32_t>(random() % 7));
                    // The part runs to the end of the data and is usually longer than n units.
                    // Apply must process and return just the first n, or the joined pieces would
                    // not match the whole.
                    const Buffer part(data.begin() + 512 * std::ptrdiff_t{done}, data.end());
                    const Buffer out = Apply(*engine, op, first + done, n, part);
                    pieces.insert(pieces.end(), out.begin(), out.end());
                    done += n;
                }
                EXPECT_EQ(whole, pieces) << LevelName(level) << " " << OpName(op) << " from " << first;
            }
        }
    }
}

TEST_P(XtsByCipher, CountZeroTouchesNothing)
{
    std::mt19937_64 random(0);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        auto engine =
            MakeXts(GetParam(), V4HeaderWith(RandomBytes(random, 32), RandomBytes(random, 32), {random(), random()}));
        // No expected bytes are computed from the keys, base or unit number, so random values will
        // do.
        ExpectCountZeroTouchesNothing(*engine, random());
    }
}

// The destructor leaves no key, key schedule or key-material copy in the engine's memory.
TEST_P(XtsByCipher, DestructorWipesTheKeys)
{
    const CipherId cipher = GetParam();
    std::mt19937_64 random(99);
    const Buffer key1 = RandomBytes(random, 32), key2 = RandomBytes(random, 32);
    const Buffer header = V4HeaderWith(key1, key2, {random(), random()});
    const Tessel::KeyMaterialV4 keys(header.data());
    // The argument is a null pointer that is never dereferenced; it only carries the engine type
    // into the generic lambda.
    auto check = [&](auto* tag) {
        using Engine = std::remove_pointer_t<decltype(tag)>;
        // Zeroed first: the object has padding the engine never writes, which would otherwise show
        // whatever the stack held before.
        alignas(Engine) unsigned char storage[sizeof(Engine)] = {};
        // Built in a local byte array so that the memory can still be inspected after the
        // destructor has run. A heap object's storage would already have been released.
        Engine* engine = new (storage) Engine(keys);
        // Uses the engine once, so that anything an operation keeps in the object is covered by
        // the check as well.
        Buffer unit = RandomBytes(random, 512);
        engine->EncryptInPlace(3, 1, unit.data());
        // Shows that the search does find the key while the engine is alive; without this, the
        // check after the destructor could pass without proving anything.
        ASSERT_TRUE(Contains(storage, sizeof storage, key1));
        engine->~Engine();
        EXPECT_FALSE(Contains(storage, sizeof storage, key1));
        EXPECT_FALSE(Contains(storage, sizeof storage, key2));
        // Besides the two virtual-table pointers nothing is left.
        std::size_t nonZero = 0;
        // Counting nonzero bytes also catches what a search for the raw keys misses, such as round
        // keys derived from them. With 8-byte pointers the limit is 16 bytes.
        for (unsigned char b : storage)
            nonZero += b != 0;
        EXPECT_LE(nonZero, 2 * sizeof(void*));
    };
    if (cipher == Tessel::CIPHER_AES256)
        check(static_cast<Tessel::XtsSectorCipher<Tessel::Aes256Context>*>(nullptr));
    else
        check(static_cast<Tessel::XtsSectorCipher<Tessel::Twofish256Context>*>(nullptr));
}

// GoogleTest requires distinct names for the parameters. Every cipher but AES-256 is named
// Twofish256 here, so adding another one means extending the name function too.
INSTANTIATE_TEST_SUITE_P(Ciphers, XtsByCipher, ::testing::Values(Tessel::CIPHER_AES256, Tessel::CIPHER_TWOFISH256),
                         [](const ::testing::TestParamInfo<CipherId>& p) {
                             return std::string(p.param == Tessel::CIPHER_AES256 ? "Aes256" : "Twofish256");
                         });

// Pins the byte offsets at which the key material reads the header. The V4 fields are the data key
// at 32, the tweak base at 64, the tweak key at 81 and the unit size at 121; V3 takes its 16-byte
// tweak key from 64, where V4 has the tweak base.
TEST(KeyMaterial, TakesTheFieldsOfTheDecryptedHeader)
{
    Buffer header(512);
    // Since 7 is odd, i * 7 + 3 modulo 256 repeats only after 256 bytes, so a field read from a
    // slightly wrong offset gives different bytes.
    for (std::size_t i = 0; i < header.size(); ++i)
        header[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const Tessel::KeyMaterialV4 v4(header.data());
    EXPECT_EQ(ToHex(header.data() + 32, 32), ToHex(v4.dataKey, 32));
    EXPECT_EQ(ToHex(header.data() + 81, 32), ToHex(v4.tweakKey, 32));
    // Assembles the word byte by byte, independent of the host's byte order and of alignment. At
    // offset 64 the bytes are C3 CA D1 D8, giving 0xD8D1CAC3.
    auto le32 = [&](std::size_t at) {
        return std::uint32_t{header[at]} | std::uint32_t{header[at + 1]} << 8 | std::uint32_t{header[at + 2]} << 16 |
               std::uint32_t{header[at + 3]} << 24;
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(le32(64 + 4 * std::size_t(i)), v4.tweakBase[i]) << "word " << i;
    // The pattern gives 0x67605952 here, so the constructor has to keep the field as it stands and
    // not insist on 512.
    EXPECT_EQ(le32(121), v4.unitSize);
    EXPECT_STREQ(L"V4", v4.Name());
    EXPECT_EQ(4u, v4.Type());

    const Tessel::KeyMaterialV3 v3(header.data());
    EXPECT_EQ(ToHex(header.data() + 32, 32), ToHex(v3.dataKey, 32));
    EXPECT_EQ(ToHex(header.data() + 64, 16), ToHex(v3.tweakKey, 16));
    EXPECT_STREQ(L"V3", v3.Name());
    EXPECT_EQ(3u, v3.Type());
}

} // namespace
