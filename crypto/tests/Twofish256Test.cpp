// Twofish-256: published known answers (each first checked against libgcrypt), agreement with
// libgcrypt on random keys and blocks, and the identities between the block operations.
#include "crypto/Twofish256.h"

#include "crypto/tests/BlockCipherIdentities.h"
#include "crypto/tests/VectorFile.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using TesselTest::Block;
using TesselTest::Hex;
using TesselTest::Key;
using TesselTest::ToHex;

// Twofish with a 256-bit key in ECB through libgcrypt, several blocks per call.
std::vector<std::uint8_t> GcryptTwofish256(bool encrypt, const std::uint8_t* key, const std::vector<std::uint8_t>& in)
{
    // The lambda runs once per process, on the first call, and its result is kept. After a version
    // mismatch each later call throws as well, without trying the setup again.
    static const bool initialised = [] {
        if (!gcry_check_version(GCRYPT_VERSION))
            return false;
        // Secure memory has to be turned off before initialisation is declared finished. These are
        // test keys, so ordinary memory will do.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    if (!initialised)
        throw std::runtime_error("libgcrypt version mismatch");
    // Starting from null lets the close below run even when the open failed, since libgcrypt
    // ignores a null handle.
    gcry_cipher_hd_t handle = nullptr;
    std::vector<std::uint8_t> out(in.size());
    // The key is set only if the open succeeded, and data is processed only if both did. ECB takes
    // whole blocks, so an input that is not a multiple of 16 bytes makes the call fail and ends in
    // the exception.
    bool ok = gcry_cipher_open(&handle, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_ECB, 0) == 0 &&
              gcry_cipher_setkey(handle, key, 32) == 0;
    if (ok)
        ok = (encrypt ? gcry_cipher_encrypt(handle, out.data(), out.size(), in.data(), in.size())
                      : gcry_cipher_decrypt(handle, out.data(), out.size(), in.data(), in.size())) == 0;
    // Closed before the result is examined, so the handle is released on the failure path too.
    gcry_cipher_close(handle);
    if (!ok)
        throw std::runtime_error("libgcrypt Twofish failed");
    return out;
}

void ExpectKnownAnswer(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& plain,
                       const std::vector<std::uint8_t>& cipher)
{
    // The ciphers below take bare pointers and read 32 key bytes and 16 block bytes, so the
    // lengths are settled first. A failed ASSERT leaves only this helper; the calling test goes on
    // with its next record.
    ASSERT_EQ(key.size(), 32u);
    ASSERT_EQ(plain.size(), 16u);
    ASSERT_EQ(cipher.size(), 16u);
    // The vector itself, against the reference.
    ASSERT_EQ(ToHex(GcryptTwofish256(true, key.data(), plain)), ToHex(cipher)) << "vector disagrees with libgcrypt";

    Tessel::Twofish256Context ctx;
    Tessel::SetKey(ctx, key.data());
    Block out;
    Tessel::Encrypt(ctx, plain.data(), out.data());
    EXPECT_EQ(ToHex(out.data(), 16), ToHex(cipher));
    Tessel::Decrypt(ctx, cipher.data(), out.data());
    EXPECT_EQ(ToHex(out.data(), 16), ToHex(plain));
}

TEST(Twofish256, PublishedKnownAnswers)
{
    for (const auto& record : TesselTest::LoadVectors("twofish256.txt", "Encrypt")) {
        SCOPED_TRACE(record.at("Key"));
        ExpectKnownAnswer(Hex(record.at("Key")), Hex(record.at("Plaintext")), Hex(record.at("Ciphertext")));
    }
}

// The iterated table: 49 encryptions, each feeding the next key and plaintext; the published
// entries are checked where the chain passes them.
TEST(Twofish256, PublishedIteratedTable)
{
    std::map<int, TesselTest::Record> published;
    for (const auto& record : TesselTest::LoadVectors("twofish256.txt", "Iterated"))
        published[std::stoi(record.at("I"))] = record;
    // The highest published index must equal the loop's last step, so that the end of the chain is
    // compared as well.
    ASSERT_EQ(published.rbegin()->first, 49);

    std::vector<std::uint8_t> key(32, 0), plain(16, 0);
    for (int i = 1; i <= 49; ++i) {
        Tessel::Twofish256Context ctx;
        Tessel::SetKey(ctx, key.data());
        std::vector<std::uint8_t> cipher(16);
        Tessel::Encrypt(ctx, plain.data(), cipher.data());
        // Steps without a published entry are not compared directly. An error there changes the
        // key and plaintext of later steps and shows at the next entry.
        if (const auto entry = published.find(i); entry != published.end()) {
            SCOPED_TRACE("I = " + std::to_string(i));
            // Decoding and encoding the published text again gives both sides the same hex form.
            EXPECT_EQ(ToHex(key), ToHex(Hex(entry->second.at("Key"))));
            EXPECT_EQ(ToHex(plain), ToHex(Hex(entry->second.at("Plaintext"))));
            ExpectKnownAnswer(Hex(entry->second.at("Key")), Hex(entry->second.at("Plaintext")),
                              Hex(entry->second.at("Ciphertext")));
        }
        // Next key = previous plaintext || first half of the previous key; next plaintext = ciphertext.
        std::memmove(key.data() + 16, key.data(), 16);
        // Must follow the move above, which saves the old first half, and precede the assignment
        // below, which replaces the plaintext.
        std::memcpy(key.data(), plain.data(), 16);
        plain = cipher;
    }
}

TEST(Twofish256, MatchesLibgcryptOnRandomKeysAndBlocks)
{
    // The fixed seed gives the same keys and blocks on every run, so a reported key and block
    // number can be reproduced.
    std::mt19937 random(1998);
    constexpr std::size_t blocks = 64;
    for (int k = 0; k < 1000; ++k) {
        Key key;
        for (auto& b : key)
            b = static_cast<std::uint8_t>(random());
        std::vector<std::uint8_t> data(16 * blocks);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        // The same random data serves as plaintext here and as ciphertext in the next call, so
        // decryption is checked on its own rather than as the inverse of encryption.
        const auto encrypted = GcryptTwofish256(true, key.data(), data);
        const auto decrypted = GcryptTwofish256(false, key.data(), data);

        Tessel::Twofish256Context ctx;
        Tessel::SetKey(ctx, key.data());
        // ECB blocks are independent, so block i of the single 1024-byte reference call lies at 16
        // * i: block 63 covers bytes 1008 to 1023.
        for (std::size_t i = 0; i < blocks; ++i) {
            const std::uint8_t* in = data.data() + 16 * i;
            Block out;
            Tessel::Encrypt(ctx, in, out.data());
            ASSERT_EQ(ToHex(out.data(), 16), ToHex(encrypted.data() + 16 * i, 16)) << "key " << k << ", block " << i;
            Tessel::Decrypt(ctx, in, out.data());
            ASSERT_EQ(ToHex(out.data(), 16), ToHex(decrypted.data() + 16 * i, 16)) << "key " << k << ", block " << i;
        }
    }
}

} // namespace

namespace TesselTest {
// The macro uses names that the suite's registration defined, so it has to stand in the suite's
// own namespace.
INSTANTIATE_TYPED_TEST_SUITE_P(Twofish256, BlockCipherIdentities, Tessel::Twofish256Context);
}
