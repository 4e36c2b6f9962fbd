// Header unlock, creation and sealing: round trips of both formats and ciphers, the trial order,
// headers damaged on purpose, re-sealing, and an independent decryption with OpenSSL/libgcrypt.
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <tuple>
#include <vector>

#include "crypto/DeriveKeyV3.h"
#include "crypto/ImageHeader.h"
#include "crypto/Pbkdf2HmacSha256.h"
#include "testing/HeaderFixture.h"

using namespace Tessel;
using namespace TesselTest;

namespace {

// One unlock attempt as the observer reports it. The member order matters, because the records are
// built with positional braces, and the defaulted comparison lets whole vectors of trials be
// compared.
struct Trial {
    std::uint8_t format;
    CipherId cipher;
    bool opened;
    bool operator==(const Trial&) const = default;
};

// Records the unlock trials of the current thread for the lifetime of the object.
class TrialLog {
public:
    // The observer holds a pointer to this object until the destructor clears it. Clearing sets
    // null and does not bring back an earlier observer, so two logs must not overlap on one
    // thread.
    TrialLog() { SetHeaderTrialObserver(&Record, this); }
    ~TrialLog() { SetHeaderTrialObserver(nullptr, nullptr); }
    std::vector<Trial> trials;

private:
    // Static, so that it can serve as a plain function pointer; self is the object passed at
    // registration.
    static void Record(std::uint8_t format, CipherId cipher, bool opened, void* self)
    {
        static_cast<TrialLog*>(self)->trials.push_back({format, cipher, opened});
    }
};

// Both layers removed with independent implementations of the standard primitives.
void ReferenceBlocks(CipherId cipher, bool cbc, const std::uint8_t* key, const std::uint8_t* iv, std::uint8_t* data,
                     std::size_t length)
{
    // OpenSSL decrypts AES and libgcrypt Twofish, which OpenSSL does not provide. In both branches
    // the result replaces data, and length must be a multiple of 16. ECB ignores the IV, so
    // callers may pass null for it.
    if (cipher == CIPHER_AES256) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(1, EVP_DecryptInit_ex(ctx, cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb(), nullptr, key, iv));
        // With padding on, OpenSSL would hold back the last block and expect padding bytes in it.
        // The header has none, so one update call must return the full length.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int outLength = 0;
        std::vector<std::uint8_t> out(length);
        ASSERT_EQ(1, EVP_DecryptUpdate(ctx, out.data(), &outLength, data, static_cast<int>(length)));
        EVP_CIPHER_CTX_free(ctx);
        std::memcpy(data, out.data(), length);
    } else {
        gcry_cipher_hd_t hd;
        ASSERT_EQ(0u, gcry_cipher_open(&hd, GCRY_CIPHER_TWOFISH, cbc ? GCRY_CIPHER_MODE_CBC : GCRY_CIPHER_MODE_ECB, 0));
        ASSERT_EQ(0u, gcry_cipher_setkey(hd, key, 32));
        if (cbc) {
            ASSERT_EQ(0u, gcry_cipher_setiv(hd, iv, 16));
        }
        // A null input of length 0 tells libgcrypt to decrypt the buffer in place.
        ASSERT_EQ(0u, gcry_cipher_decrypt(hd, data, length, nullptr, 0));
        gcry_cipher_close(hd);
    }
}

// Takes the header by value, so the caller's sealed copy stays as it is. The outer layer has to
// come off first, because the key of the inner layer lies beneath it.
Header ReferenceUnlock(Header h, std::uint8_t format, CipherId cipher, const std::vector<std::uint8_t>& p)
{
    if (format == HEADER_FORMAT_V4) {
        std::uint8_t d[48];
        // The 48 derived bytes are a 32-byte key followed by a 16-byte IV.
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(p.data()), static_cast<int>(p.size()), h.data(), 32, 50000,
                          EVP_sha256(), 48, d);
        // The outer layer runs from byte 32 to the end, 512 - 32 = 480 bytes; the salt before it
        // is not encrypted.
        ReferenceBlocks(cipher, true, d, d + 32, h.data() + 32, 480);
        std::uint8_t innerKey[32], innerIv[16];
        // The inner key is now readable at 32 to 63 and the inner IV at 64 to 79, so the inner
        // layer covers the remaining 512 - 80 = 432 bytes.
        std::memcpy(innerKey, h.data() + 32, 32);
        std::memcpy(innerIv, h.data() + 64, 16);
        ReferenceBlocks(cipher, true, innerKey, innerIv, h.data() + 80, 432);
    } else {
        // T = SHA-256(P || salt || 0); 50000 times T <- T xor SHA-256(P || T)
        std::vector<std::uint8_t> m(p.size() + 36, 0);
        // The buffer has 36 bytes beyond the password: 32 for the salt and 4 that stay zero as the
        // block number. With an 8-byte password the salt fills 8 to 39 and the number 40 to 43.
        std::copy(p.begin(), p.end(), m.begin());
        std::copy(h.begin(), h.begin() + 32, m.begin() + std::ptrdiff_t(p.size()));
        std::uint8_t t[32], u[32];
        SHA256(m.data(), m.size(), t);
        for (int i = 0; i < 50000; ++i) {
            // The message is rebuilt in each round because t has changed. The hash goes to u,
            // since the old t is still needed for the xor.
            m.assign(p.begin(), p.end());
            m.insert(m.end(), t, t + 32);
            SHA256(m.data(), m.size(), u);
            for (int k = 0; k < 32; ++k)
                t[k] ^= u[k];
        }
        // V3 uses ECB without an IV, so one 32-byte derived block is enough and the inner layer
        // starts right after the inner key, at 64: 512 - 64 = 448 bytes.
        ReferenceBlocks(cipher, false, t, nullptr, h.data() + 32, 480);
        std::uint8_t innerKey[32];
        std::memcpy(innerKey, h.data() + 32, 32);
        ReferenceBlocks(cipher, false, innerKey, nullptr, h.data() + 64, 448);
    }
    return h;
}

// Xor with 0x10 changes exactly one bit whatever the byte held, so the damage is certain.
void FlipBit(Header& h, std::size_t offset) { h[offset] ^= 0x10; }

// The parameter is the pair of format and cipher; the suite below runs each test for all four
// pairs.
class HeaderRoundTrip : public ::testing::TestWithParam<std::tuple<std::uint8_t, CipherId>> {};

} // namespace

TEST_P(HeaderRoundTrip, UnlocksWithTheTrialOrderAndTheDerivedKeys)
{
    const auto [format, cipher] = GetParam();
    // A password of 32 bytes alone stands for key files without a typed password.
    const std::vector<std::uint8_t> password =
        format == HEADER_FORMAT_V4 ? Bytes("correct horse") : std::vector<std::uint8_t>(32, 0xC3);
    // The second argument differs for each pair: 18 and 19 for V3, 28 and 29 for V4.
    const Header plain = MakeDecryptedHeader(format, 7 + format * 10 + cipher);
    Header buffer = Seal(plain, format, cipher, password);
    EXPECT_EQ(0, std::memcmp(buffer.data(), plain.data(), 32)) << "the salt stays plain";

    HeaderUnlockResult result{};
    // Created after sealing, so that the log covers just the unlock.
    TrialLog log;
    ASSERT_TRUE(UnlockHeader(buffer.data(), password.data(), static_cast<std::uint32_t>(password.size()), result));
    EXPECT_EQ(plain, buffer);
    EXPECT_EQ(cipher, result.cipher);
    EXPECT_EQ(format, result.format);

    // Trials: V3/AES, V3/Twofish, V4/AES, V4/Twofish, stopping at the first that opens.
    const std::vector<Trial> order = {{1, 1, false}, {1, 2, false}, {2, 1, false}, {2, 2, false}};
    // V4 with Twofish gives 2 + 1 = 3, so four trials are expected and only the last opens; V3
    // with AES gives 0 and a single trial.
    const std::size_t position = (format == HEADER_FORMAT_V3 ? 0 : 2) + (cipher == CIPHER_AES256 ? 0 : 1);
    std::vector<Trial> expected(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(position) + 1);
    expected.back().opened = true;
    EXPECT_EQ(expected, log.trials);

    const auto plen = static_cast<std::uint32_t>(password.size());
    if (format == HEADER_FORMAT_V4) {
        std::uint8_t derived[48];
        // The key and IV in the result must be those derived from the password, not the inner ones
        // stored in the header.
        Pbkdf2HmacSha256(password.data(), plen, plain.data(), 32, 50000, derived, 48);
        EXPECT_EQ(0, std::memcmp(result.headerKey, derived, 32));
        EXPECT_EQ(0, std::memcmp(result.headerIv, derived + 32, 16));
    } else {
        std::uint8_t derived[32];
        DeriveKeyV3(password.data(), plen, plain.data(), 32, derived, 32, 50000);
        EXPECT_EQ(0, std::memcmp(result.headerKey, derived, 32));
        // There is no IV in a V3 header, so the result must report sixteen zero bytes.
        EXPECT_EQ(std::vector<std::uint8_t>(16, 0), std::vector<std::uint8_t>(result.headerIv, result.headerIv + 16));
    }
}

TEST_P(HeaderRoundTrip, SealedBytesMatchAnIndependentDecryption)
{
    const auto [format, cipher] = GetParam();
    // Bytes above 0x7F show that the password enters the derivation as raw bytes, without a change
    // of character encoding.
    const auto password = Bytes("p\xE4ssw\xF6rd");
    const Header plain = MakeDecryptedHeader(format, 99 + cipher);
    const Header sealed = Seal(plain, format, cipher, password);
    // A round trip alone would also succeed if sealing and unlocking shared the same mistake. Here
    // the decryption uses none of the project's own ciphers or derivations.
    EXPECT_EQ(plain, ReferenceUnlock(sealed, format, cipher, password));
}

INSTANTIATE_TEST_SUITE_P(AllFormatsAndCiphers, HeaderRoundTrip,
                         ::testing::Combine(::testing::Values(HEADER_FORMAT_V3, HEADER_FORMAT_V4),
                                            ::testing::Values(CIPHER_AES256, CIPHER_TWOFISH256)),
                         [](const auto& param) {
                             // GoogleTest needs names that are unique and free of punctuation;
                             // this gives V3Aes, V3Twofish, V4Aes and V4Twofish.
                             return std::string(std::get<0>(param.param) == 1 ? "V3" : "V4") +
                                    (std::get<1>(param.param) == 1 ? "Aes" : "Twofish");
                         });

TEST(HeaderDamage, OnlyTheFillerMayBeDamaged)
{
    struct Case {
        const char* what;
        std::size_t offset;
        bool opens;
    };
    // A changed salt yields another derived key, and bytes 40 and 63 lie in the sealed inner key.
    // Bytes 496 to 511 form the last cipher block; even in CBC a change there garbles only that
    // block, since none follows it.
    const Case cases[] = {
        {"salt bit", 5, false},    {"sealed data key", 40, false}, {"sealed byte 63", 63, false},
        {"filler 496", 496, true}, {"filler 511", 511, true},
    };
    const auto password = Bytes("pw");
    for (std::uint8_t format : {HEADER_FORMAT_V3, HEADER_FORMAT_V4}) {
        // Pairing each format with a different cipher covers both of each with two seals instead
        // of four.
        const CipherId cipher = format == HEADER_FORMAT_V3 ? CIPHER_AES256 : CIPHER_TWOFISH256;
        const Header sealed = Seal(MakeDecryptedHeader(format, 3), format, cipher, password);
        for (const Case& c : cases) {
            Header damaged = sealed;
            FlipBit(damaged, c.offset);
            // Copied after the flip, because a failed unlock must keep the damaged bytes and not
            // the original ones. A successful unlock decrypts the buffer, so only failures are
            // compared.
            const Header before = damaged;
            HeaderUnlockResult result{};
            EXPECT_EQ(c.opens, UnlockHeader(damaged.data(), password.data(), 2, result))
                << c.what << " format " << int(format);
            if (!c.opens) {
                EXPECT_EQ(before, damaged) << "a failed unlock leaves the buffer as it was";
            }
        }
    }
}

TEST(HeaderDamage, WrongPasswordAndNonImagesFailAllFourTrials)
{
    const auto password = Bytes("right");
    const Header sealed = Seal(MakeDecryptedHeader(HEADER_FORMAT_V4, 4), HEADER_FORMAT_V4, CIPHER_AES256, password);
    struct Case {
        const char* what;
        Header header;
        std::vector<std::uint8_t> password;
    };
    // The empty password passes length 0. The all-zero header is tried with the password that
    // opens the sealed one, so there the header alone is at fault.
    const Case cases[] = {
        {"wrong password", sealed, Bytes("wrong")},
        {"empty password", sealed, {}},
        {"all-zero file", Header{}, password},
    };
    for (const Case& c : cases) {
        Header buffer = c.header;
        HeaderUnlockResult result{};
        // A new log for each case starts the count at zero; four trials show that no format or
        // cipher was skipped.
        TrialLog log;
        EXPECT_FALSE(
            UnlockHeader(buffer.data(), c.password.data(), static_cast<std::uint32_t>(c.password.size()), result))
            << c.what;
        EXPECT_EQ(c.header, buffer) << c.what;
        EXPECT_EQ(4u, log.trials.size()) << c.what;
    }
}

TEST(HeaderReseal, ChangingThePasswordKeepsEverythingButTheSalt)
{
    DeterministicRandom random(11);
    const auto oldPassword = Bytes("old password");
    const auto newPassword = Bytes("new password");
    for (std::uint8_t format : {HEADER_FORMAT_V3, HEADER_FORMAT_V4}) {
        const Header sealed = Seal(MakeDecryptedHeader(format, 21), format, CIPHER_TWOFISH256, oldPassword);

        Header open = sealed;
        HeaderUnlockResult found{};
        // Both passwords are 12 bytes long, which is the literal length in the calls below.
        ASSERT_TRUE(UnlockHeader(open.data(), oldPassword.data(), 12, found));
        const Header before = open;
        // Only the 32 salt bytes of the opened header are replaced. Everything after them is
        // sealed again as it was decrypted, including the inner key, so data encrypted under that
        // key stays readable.
        random.Generate(open.data(), 32);
        Header resealed = Seal(open, found.format, found.cipher, newPassword);

        EXPECT_NE(0, std::memcmp(resealed.data(), sealed.data(), 32));
        Header attempt = resealed;
        HeaderUnlockResult result{};
        // The same buffer serves both attempts, which works because a failed unlock leaves it
        // unchanged.
        EXPECT_FALSE(UnlockHeader(attempt.data(), oldPassword.data(), 12, result));
        ASSERT_TRUE(UnlockHeader(attempt.data(), newPassword.data(), 12, result));
        // The comparison starts after the salt, the one part that was meant to change.
        EXPECT_EQ(0, std::memcmp(attempt.data() + 32, before.data() + 32, 480)) << "format " << int(format);
        EXPECT_EQ(found.cipher, result.cipher);
        EXPECT_EQ(found.format, result.format);
    }
}

TEST(HeaderReseal, DataOffsetAndUnitSizeAreOutsideTheCheck)
{
    const auto password = Bytes("pw");
    Header plain = MakeDecryptedHeader(HEADER_FORMAT_V4, 5);
    const std::uint64_t offset = 1u << 20;
    const std::uint32_t unit = 4096;
    // Both fields are overwritten in the finished plain header and no digest is recomputed, so the
    // unlock succeeds only if its check leaves them out. The final comparison shows that the new
    // values survive sealing.
    std::memcpy(plain.data() + offsetof(HeaderV4Layout, dataOffset), &offset, 8);
    std::memcpy(plain.data() + offsetof(HeaderV4Layout, unitSize), &unit, 4);
    Header buffer = Seal(plain, HEADER_FORMAT_V4, CIPHER_AES256, password);
    HeaderUnlockResult result{};
    ASSERT_TRUE(UnlockHeader(buffer.data(), password.data(), 2, result));
    EXPECT_EQ(plain, buffer);
}

TEST(HeaderSeal, RefusesUnknownCiphersWithoutTouchingTheHeader)
{
    const auto password = Bytes("pw");
    // The valid ciphers are 1 and 2, so 0 and 3 are their direct neighbours, and the last value is
    // the largest possible.
    for (CipherId cipher : {0u, 3u, 0xFFFFFFFFu}) {
        Header h = MakeDecryptedHeader(HEADER_FORMAT_V4, 6);
        const Header before = h;
        EXPECT_FALSE(SealHeaderV4(h.data(), password.data(), 2, cipher));
        EXPECT_FALSE(SealHeaderV3(h.data(), password.data(), 2, cipher));
        EXPECT_EQ(before, h);
    }
}

TEST(HeaderCreate, NewHeaderHasVersionTwoAndAValidDigest)
{
    DeterministicRandom random(8);
    Header h{};
    ASSERT_TRUE(CreateHeaderV4(h.data(), random));
    EXPECT_EQ(HEADER_FORMAT_V4, h[80]);
    std::uint8_t digest[32];
    // The digest covers the 64 bytes at 157 to 220 and is stored just before them, at 125 to 156.
    SHA256(h.data() + 157, 64, digest);
    EXPECT_EQ(0, std::memcmp(digest, h.data() + 125, 32));

    FailingRandom failing;
    // The buffer still holds the complete header from the first call, so the zeros checked next
    // must come from the failed call itself.
    EXPECT_FALSE(CreateHeaderV4(h.data(), failing));
    EXPECT_EQ(Header{}, h) << "a failed creation leaves zeros";
}
