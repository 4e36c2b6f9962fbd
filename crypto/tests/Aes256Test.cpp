// AES-256: published known answers, agreement with OpenSSL on random keys and blocks, the byte
// layout of the round-key schedules, and the identities between the block operations.
#include "crypto/Aes256.h"

#include "crypto/Aes256Portable.h"
#include "crypto/tests/BlockCipherIdentities.h"
#include "crypto/tests/VectorFile.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

using TesselTest::Block;
using TesselTest::Hex;
using TesselTest::Key;
using TesselTest::ToHex;

// AES-256 in ECB without padding through OpenSSL, several blocks per call.
std::vector<std::uint8_t> OpenSslAes256(bool encrypt, const std::uint8_t* key, const std::vector<std::uint8_t>& in)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<std::uint8_t> out(in.size());
    int length = 0;
    // The && chain stops at the first failure, a null context included. With padding off, the
    // update call emits the whole blocks itself, so no final call is needed; a trailing partial
    // block would be held back, and the length comparison would then report failure.
    const bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &length, in.data(), static_cast<int>(in.size())) == 1 &&
                    static_cast<std::size_t>(length) == in.size();
    // Freed before the throw so that a failure doesn't leak the context; OpenSSL accepts null
    // here.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("OpenSSL AES-256-ECB failed");
    return out;
}

TEST(Aes256, PublishedKnownAnswers)
{
    for (const auto& record : TesselTest::LoadVectors("aes256.txt", "Encrypt")) {
        const auto key = Hex(record.at("Key"));
        const auto plain = Hex(record.at("Plaintext"));
        const auto cipher = Hex(record.at("Ciphertext"));
        // The cipher calls below take bare pointers with no lengths, so a short record must stop
        // the test before it is read past its end.
        ASSERT_EQ(key.size(), 32u);
        ASSERT_EQ(plain.size(), 16u);
        ASSERT_EQ(cipher.size(), 16u);
        // The vector itself, against the reference.
        ASSERT_EQ(ToHex(OpenSslAes256(true, key.data(), plain)), ToHex(cipher)) << "vector disagrees with OpenSSL";

        Tessel::Aes256Context ctx;
        Tessel::SetKey(ctx, key.data());
        Block out;
        Tessel::Encrypt(ctx, plain.data(), out.data());
        EXPECT_EQ(ToHex(out.data(), 16), ToHex(cipher));
        // Decrypts the ciphertext from the vector, not the output above, so an encryption error
        // cannot hide or cause a decryption error.
        Tessel::Decrypt(ctx, cipher.data(), out.data());
        EXPECT_EQ(ToHex(out.data(), 16), ToHex(plain));
    }
}

// Random keys and blocks in both directions, through the operations and through the portable
// rounds directly.
TEST(Aes256, MatchesOpenSslOnRandomKeysAndBlocks)
{
    // The fixed seed gives the same keys and blocks in each run, so the key and block numbers in a
    // failure message are enough to reproduce it.
    std::mt19937 random(1197);
    constexpr std::size_t blocks = 64;
    for (int k = 0; k < 1000; ++k) {
        Key key;
        for (auto& b : key)
            b = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> data(16 * blocks);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        // The same 64 random blocks serve as plaintext and as ciphertext, since any 16 bytes are a
        // valid input in either direction. One call per direction handles the whole buffer: ECB
        // treats blocks independently, so block i of the result is bytes 16 * i to 16 * i + 15.
        const auto encrypted = OpenSslAes256(true, key.data(), data);
        const auto decrypted = OpenSslAes256(false, key.data(), data);

        Tessel::Aes256Context ctx;
        Tessel::SetKey(ctx, key.data());
        for (std::size_t i = 0; i < blocks; ++i) {
            const std::uint8_t* in = data.data() + 16 * i;
            Block out, portable;
            Tessel::Encrypt(ctx, in, out.data());
            Tessel::Aes256Portable::Encrypt(ctx, in, portable.data());
            ASSERT_EQ(ToHex(out.data(), 16), ToHex(encrypted.data() + 16 * i, 16)) << "key " << k << ", block " << i;
            // out has just been matched to OpenSSL, so equality here ties the portable rounds to
            // the reference too.
            ASSERT_EQ(portable, out);
            Tessel::Decrypt(ctx, in, out.data());
            Tessel::Aes256Portable::Decrypt(ctx, in, portable.data());
            ASSERT_EQ(ToHex(out.data(), 16), ToHex(decrypted.data() + 16 * i, 16)) << "key " << k << ", block " << i;
            ASSERT_EQ(portable, out);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)

// The processor's AES round instructions take the round keys exactly as FIPS-197 lays them out
// in bytes (and, for decryption, as the equivalent inverse cipher transforms them), so they are
// an independent check of both schedules of the context.
__attribute__((target("aes,sse2"))) void RunAesInstructions(const Tessel::Aes256Context& ctx, bool encrypt,
                                                            const std::uint8_t in[16], std::uint8_t out[16])
{
    // Both schedules are indexed in order of use: entry 0 is the first key applied in either
    // direction, so decryption doesn't walk its keys backwards.
    const auto& keys = encrypt ? ctx.encryptionKeys : ctx.decryptionKeys;
    // The unaligned load makes no demand on how the context aligns its round keys.
    auto roundKey = [&](int r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys[r])); };
    __m128i state = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), roundKey(0));
    // AES-256 has 14 rounds and 15 round keys: key 0 is mixed in above, keys 1 to 13 drive the
    // full rounds, and key 14 goes to the last round, which has its own instruction because it
    // leaves out the column mixing.
    for (int r = 1; r < 14; ++r)
        state = encrypt ? _mm_aesenc_si128(state, roundKey(r)) : _mm_aesdec_si128(state, roundKey(r));
    state = encrypt ? _mm_aesenclast_si128(state, roundKey(14)) : _mm_aesdeclast_si128(state, roundKey(14));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), state);
}

TEST(Aes256, SchedulesHaveTheStandardByteLayout)
{
    // Without this check the instructions would raise an illegal-instruction fault on a processor
    // that lacks them.
    if (!__builtin_cpu_supports("aes"))
        GTEST_SKIP() << "no AES instructions on this processor";
    std::mt19937 random(197);
    for (int k = 0; k < 50; ++k) {
        Key key;
        for (auto& b : key)
            b = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> block(16);
        for (auto& b : block)
            b = static_cast<std::uint8_t>(random());
        Tessel::Aes256Context ctx;
        Tessel::SetKey(ctx, key.data());
        // AES-256 key expansion starts with the key itself: bytes 0 to 15 are round key 0 and
        // bytes 16 to 31 are round key 1.
        EXPECT_EQ(ToHex(ctx.encryptionKeys[0], 16) + ToHex(ctx.encryptionKeys[1], 16), ToHex(key.data(), 32));

        Block out;
        RunAesInstructions(ctx, true, block.data(), out.data());
        EXPECT_EQ(ToHex(out.data(), 16), ToHex(OpenSslAes256(true, key.data(), block)))
            << "encryption schedule, key " << k;
        // The block is now taken as ciphertext, which exercises the decryption keys without
        // relying on the result above.
        RunAesInstructions(ctx, false, block.data(), out.data());
        EXPECT_EQ(ToHex(out.data(), 16), ToHex(OpenSslAes256(false, key.data(), block)))
            << "decryption schedule, key " << k;
    }
}

#endif

} // namespace

namespace TesselTest {
// Placed in TesselTest because the macro refers to names that the suite's registration generated
// in that namespace.
INSTANTIATE_TYPED_TEST_SUITE_P(Aes256, BlockCipherIdentities, Tessel::Aes256Context);
}
