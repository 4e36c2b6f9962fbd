// The choice of fast paths: levels clamp to the processor, QUILLON_CRYPTO=portable forces the
// portable code, and at every level the block operations of AES-256 and the hashes and
// derivations give the bytes of the portable code and of OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <random>

#include "crypto/Aes256.h"
#include "crypto/Aes256Portable.h"
#include "crypto/DeriveKeyV3.h"
#include "crypto/HmacSha256.h"
#include "crypto/Pbkdf2HmacSha256.h"
#include "crypto/Sha256.h"
#include "crypto/tests/CryptoLevels.h"
#include "crypto/tests/VectorFile.h"

namespace {

using namespace TesselTest;
using Buffer = std::vector<std::uint8_t>;

// SetCryptoLevel returns the level that took effect, which can be lower than the one requested, so
// the test checks both the return value and CurrentCryptoLevel after each call.
TEST(CryptoDispatch, LevelsAreClampedToTheProcessor)
{
    // The level is shared state that outlives the test. The checks below are EXPECT, which carries
    // on after a failure, so the restoring call at the end is still reached.
    const Tessel::CryptoLevel before = Tessel::CurrentCryptoLevel();
    EXPECT_EQ(Tessel::CryptoLevel::Portable, Tessel::SetCryptoLevel(Tessel::CryptoLevel::Portable));
    EXPECT_EQ(Tessel::CryptoLevel::Portable, Tessel::CurrentCryptoLevel());
    // Vector512 is the top level, so on a processor that stops at Vector256 this request must
    // yield Vector256.
    EXPECT_EQ(Tessel::HighestCryptoLevel(), Tessel::SetCryptoLevel(Tessel::CryptoLevel::Vector512));
    EXPECT_EQ(Tessel::HighestCryptoLevel(), Tessel::CurrentCryptoLevel());
    Tessel::SetCryptoLevel(before);
}

// The environment is read once, at the first use, so each case runs in a fresh process.
TEST(CryptoDispatch, EnvironmentChoosesTheStartingLevel)
{
    // The threadsafe style starts the test binary again for each child instead of only forking. A
    // forked child would inherit a level the parent had already chosen, and setenv would come too
    // late.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The comparison happens in the child, and its exit code is the only thing that carries the
    // result back: 0 for a match, 1 otherwise.
    EXPECT_EXIT(
        {
            setenv("QUILLON_CRYPTO", "portable", 1);
            std::exit(Tessel::CurrentCryptoLevel() == Tessel::CryptoLevel::Portable ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // A value other than "portable", here "fast", must leave the highest level in force.
    EXPECT_EXIT(
        {
            setenv("QUILLON_CRYPTO", "fast", 1);
            std::exit(Tessel::CurrentCryptoLevel() == Tessel::HighestCryptoLevel() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Both sides of each comparison use the one context that SetKey filled at the level under test, so
// the key schedule must also suit the portable functions.
TEST(CryptoDispatch, AesBlockOperationsMatchThePortableCode)
{
    // The fixed seed makes a failure repeatable. The generator runs on from level to level, so
    // each level sees different keys and blocks.
    std::mt19937_64 random(197);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        for (int trial = 0; trial < 50; ++trial) {
            const Buffer key = RandomBytes(random, 32), a = RandomBytes(random, 16), x = RandomBytes(random, 16);
            Tessel::Aes256Context ctx;
            Tessel::SetKey(ctx, key.data());
            std::uint8_t expected[16], out[16], block[16];
            // Captures by reference, so each call compares what the two buffers hold at that
            // moment. The in-place checks reuse the expected bytes left by the check before them.
            auto same = [&](const char* what) {
                EXPECT_EQ(ToHex(expected, 16), ToHex(out, 16)) << LevelName(level) << " " << what;
            };
            Tessel::Aes256Portable::Encrypt(ctx, a.data(), expected);
            Tessel::Encrypt(ctx, a.data(), out);
            same("Encrypt");
            // The input has to be loaded again, because out still holds the result of the previous
            // operation.
            std::copy(a.begin(), a.end(), out);
            Tessel::EncryptInPlace(ctx, out);
            same("EncryptInPlace");
            Tessel::Aes256Portable::EncryptXor(ctx, a.data(), x.data(), expected);
            Tessel::EncryptXor(ctx, a.data(), x.data(), out);
            same("EncryptXor");
            std::copy(a.begin(), a.end(), out);
            Tessel::EncryptXorInPlace(ctx, x.data(), out);
            same("EncryptXorInPlace");
            Tessel::Aes256Portable::Decrypt(ctx, a.data(), expected);
            Tessel::Decrypt(ctx, a.data(), out);
            same("Decrypt");
            std::copy(a.begin(), a.end(), out);
            Tessel::DecryptInPlace(ctx, out);
            same("DecryptInPlace");
            // Here x comes before a, the reverse of EncryptXor. The in-place form below overwrites
            // the operand that a fills here.
            Tessel::Aes256Portable::DecryptXor(ctx, x.data(), a.data(), expected);
            Tessel::DecryptXor(ctx, x.data(), a.data(), out);
            same("DecryptXor");
            std::copy(a.begin(), a.end(), block);
            Tessel::DecryptXorInPlace(ctx, x.data(), block);
            std::copy(block, block + 16, out);
            same("DecryptXorInPlace");
        }
    }
}

TEST(CryptoDispatch, Sha256AndHmacMatchOpenSslAtEveryLevel)
{
    std::mt19937_64 random(256);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        // Starts with the empty message and then moves on by 1 to 13 bytes, so the lengths fall at
        // varied places within the 64-byte blocks.
        for (std::size_t length = 0; length <= 300; length += 1 + random() % 13) {
            const Buffer message = RandomBytes(random, length);
            std::uint8_t expected[32], digest[32];
            SHA256(message.data(), message.size(), expected);
            Tessel::Sha256Context ctx;
            Tessel::Begin(ctx);
            // The test on length avoids a remainder by zero. A 100-byte message with cut 37 is fed
            // as 37 and 63 bytes; cut 0 makes the first piece empty.
            const std::size_t cut = length ? random() % length : 0; // two pieces
            Tessel::Update(ctx, message.data(), static_cast<std::uint32_t>(cut));
            Tessel::Update(ctx, message.data() + cut, static_cast<std::uint32_t>(length - cut));
            Tessel::Finish(ctx, digest);
            EXPECT_EQ(ToHex(expected, 32), ToHex(digest, 32)) << LevelName(level) << " length " << length;

            // Key lengths run from 0 to 99, on both sides of the 64-byte block above which HMAC
            // hashes the key first.
            const Buffer key = RandomBytes(random, random() % 100);
            unsigned int macLength = 0;
            HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), expected,
                 &macLength);
            Tessel::HmacSha256(key.data(), static_cast<std::uint32_t>(key.size()), message.data(),
                               static_cast<std::uint32_t>(message.size()), digest);
            EXPECT_EQ(ToHex(expected, 32), ToHex(digest, 32)) << LevelName(level) << " HMAC length " << length;
        }
    }
}

// PBKDF2 output of 1 to 5 blocks (the fast path runs two blocks at once), any password length
// and small iteration counts.
TEST(CryptoDispatch, Pbkdf2MatchesOpenSslAtEveryLevel)
{
    std::mt19937_64 random(2898);
    // A block is 32 bytes, so 33 needs a second block for one byte, and 160 is five full blocks.
    const std::uint32_t outLengths[] = {1, 31, 32, 33, 48, 64, 65, 100, 160};
    const std::uint32_t iterations[] = {1, 2, 3, 1000};
    // HMAC pads passwords up to 64 bytes with zeros and hashes longer ones, so 64 and 65 take
    // different routes.
    const std::size_t passwordLengths[] = {0, 5, 32, 64, 65, 200};
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        for (int trial = 0; trial < 24; ++trial) {
            // The different moduli mix the lengths without running every combination. Trial 10
            // takes a 65-byte password, a 7-byte salt, 3 iterations and 31 output bytes.
            const Buffer password = RandomBytes(random, passwordLengths[trial % 6]);
            const Buffer salt = RandomBytes(random, trial % 5 == 0 ? 7 : 32);
            const std::uint32_t c = iterations[trial % 4];
            const std::uint32_t n = outLengths[trial % 9];
            Buffer expected(n), out(n);
            ASSERT_EQ(1,
                      PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                                        static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                                        static_cast<int>(c), EVP_sha256(), static_cast<int>(n), expected.data()));
            Tessel::Pbkdf2HmacSha256(password.data(), static_cast<std::uint32_t>(password.size()), salt.data(),
                                     static_cast<std::uint32_t>(salt.size()), c, out.data(), n);
            EXPECT_EQ(ToHex(expected), ToHex(out)) << LevelName(level) << " c " << c << " dkLen " << n;
        }
        // the header derivation itself
        const Buffer password = RandomBytes(random, 20), salt = RandomBytes(random, 32);
        Buffer expected(48), out(48);
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), 20, salt.data(), 32, 50000, EVP_sha256(), 48,
                          expected.data());
        // This overload takes neither a count nor an output size; it must match 50000 iterations
        // and 48 bytes with a 32-byte salt.
        Tessel::Pbkdf2HmacSha256(password.data(), 20, salt.data(), out.data());
        EXPECT_EQ(ToHex(expected), ToHex(out)) << LevelName(level);
    }
}

TEST(CryptoDispatch, DeriveKeyV3GivesThePortableBytesAtEveryLevel)
{
    std::mt19937_64 random(3);
    // SHA-256 padding needs at least 9 bytes. With the 32-byte T, a 23-byte password fills one
    // block exactly (23 + 32 + 9 = 64), and 24 bytes need a second.
    for (const std::size_t passwordLength : {0, 23, 24, 55, 64, 100}) {
        const Buffer password = RandomBytes(random, passwordLength), salt = RandomBytes(random, 32);
        Buffer expected(48);
        {
            // The expected bytes are computed once at the portable level; the inner scope then
            // restores the previous level before the fast ones are tried.
            const ScopedCryptoLevel scope(Tessel::CryptoLevel::Portable);
            Tessel::DeriveKeyV3(password.data(), static_cast<std::uint32_t>(password.size()), salt.data(), 32,
                                expected.data(), 48, 300);
        }
        // Without fast paths this loop is empty and nothing is compared.
        for (const Tessel::CryptoLevel level : FastLevels()) {
            const ScopedCryptoLevel scope(level);
            Buffer out(48);
            Tessel::DeriveKeyV3(password.data(), static_cast<std::uint32_t>(password.size()), salt.data(), 32,
                                out.data(), 48, 300);
            EXPECT_EQ(ToHex(expected), ToHex(out)) << LevelName(level) << " password length " << passwordLength;
        }
    }
}

} // namespace
