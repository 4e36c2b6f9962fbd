// Volumes of both formats through the whole chain: sectors written by engines built from a new
// decrypted header, the header sealed, unlocked by the manager, opened by the driver with the
// header key (and IV), and engines built from the opened header as the driver builds them read
// the sectors back. Written at one level of fast paths and read at another.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>

#include "crypto/HeaderOpen.h"
#include "crypto/ImageHeader.h"
#include "crypto/LrwSectorCipher.h"
#include "crypto/XtsSectorCipher.h"
#include "crypto/tests/CryptoLevels.h"
#include "crypto/tests/SectorTestSupport.h"
#include "testing/HeaderFixture.h"

namespace {

using namespace TesselTest;
using Tessel::CipherId;

// The driver's choice of engine for a format and a cipher, from the decrypted header.
std::unique_ptr<Tessel::SectorCipher> EngineFor(std::uint8_t format, CipherId cipher, const std::uint8_t* header)
{
    if (format == Tessel::HEADER_FORMAT_V4) {
        const Tessel::KeyMaterialV4 keys(header);
        if (cipher == Tessel::CIPHER_AES256)
            return std::make_unique<Tessel::XtsSectorCipher<Tessel::Aes256Context>>(keys);
        return std::make_unique<Tessel::XtsSectorCipher<Tessel::Twofish256Context>>(keys);
    }
    const Tessel::KeyMaterialV3 keys(header);
    if (cipher == Tessel::CIPHER_AES256)
        return std::make_unique<Tessel::LrwSectorCipher<Tessel::Aes256Context>>(keys);
    return std::make_unique<Tessel::LrwSectorCipher<Tessel::Twofish256Context>>(keys);
}

std::uint64_t DataOffset(std::uint8_t format, const std::uint8_t* header)
{
    if (format == Tessel::HEADER_FORMAT_V3)
        return Tessel::V3_DATA_OFFSET;
    std::uint64_t offset = 0;
    for (int i = 7; i >= 0; --i)
        offset = offset << 8 | header[offsetof(Tessel::HeaderV4Layout, dataOffset) + i];
    return offset;
}

struct VolumeCase {
    std::uint8_t format;
    CipherId cipher;
};

void PrintTo(const VolumeCase& c, std::ostream* os) { *os << "format " << int{c.format} << ", cipher " << c.cipher; }

class SectorVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(SectorVolume, SectorsWrittenByTheEnginesReadBackAfterTheHeaderRoundTrip)
{
    const auto [format, cipher] = GetParam();
    const std::vector<std::uint8_t> password = Bytes("correct horse battery staple");
    const std::vector<Tessel::CryptoLevel> levels = SupportedLevels();
    std::mt19937_64 random(format * 10 + cipher);
    const std::uint32_t sectors = 70;
    const TesselTest::Buffer plain = RandomBytes(random, 512 * sectors);

    for (const Tessel::CryptoLevel writeLevel : {levels.front(), levels.back()}) {
        const Tessel::CryptoLevel readLevel = writeLevel == levels.front() ? levels.back() : levels.front();
        SCOPED_TRACE(std::string("written at ") + LevelName(writeLevel) + ", read at " + LevelName(readLevel));

        // Creation: the volume written from the decrypted header, then the header sealed.
        Header decrypted = MakeDecryptedHeader(format, 100 + format + cipher);
        const std::uint64_t firstUnit = DataOffset(format, decrypted.data()) / 512 - 1;
        TesselTest::Buffer volume(plain.size());
        {
            const ScopedCryptoLevel scope(writeLevel);
            auto writer = EngineFor(format, cipher, decrypted.data());
            // as the I/O path writes: several requests, each from the caller's data into a buffer
            for (std::uint32_t done = 0; done < sectors;) {
                const std::uint32_t n =
                    std::min<std::uint32_t>(sectors - done, 1 + static_cast<std::uint32_t>(random() % 33));
                writer->Encrypt(firstUnit + done, n, plain.data() + 512 * std::size_t{done},
                                volume.data() + 512 * std::size_t{done});
                done += n;
            }
        }
        const Header sealed = Seal(decrypted, format, cipher, password);
        Base::SecureZero(decrypted.data(), decrypted.size());

        // Mount: the manager unlocks, the driver opens with the header key and builds the engine.
        const ScopedCryptoLevel scope(readLevel);
        Header unlocked = sealed;
        Tessel::HeaderUnlockResult result{};
        ASSERT_TRUE(Tessel::UnlockHeader(unlocked.data(), password.data(), static_cast<std::uint32_t>(password.size()),
                                         result));
        EXPECT_EQ(format, result.format);
        EXPECT_EQ(cipher, result.cipher);
        Header opened = sealed;
        const bool open = format == Tessel::HEADER_FORMAT_V4
                              ? Tessel::OpenHeaderV4(opened.data(), result.headerKey, result.headerIv, result.cipher)
                              : Tessel::OpenHeaderV3(opened.data(), result.headerKey, result.cipher);
        ASSERT_TRUE(open);
        EXPECT_EQ(unlocked, opened);
        EXPECT_EQ(firstUnit, DataOffset(format, opened.data()) / 512 - 1);

        auto reader = EngineFor(format, cipher, opened.data());
        TesselTest::Buffer read = volume;
        // as the I/O path reads: the file's bytes decrypted in place, in other request sizes
        for (std::uint32_t done = 0; done < sectors;) {
            const std::uint32_t n =
                std::min<std::uint32_t>(sectors - done, 1 + static_cast<std::uint32_t>(random() % 50));
            reader->DecryptInPlace(firstUnit + done, n, read.data() + 512 * std::size_t{done});
            done += n;
        }
        EXPECT_EQ(plain, read);

        // The first sector, independently: V4 is XTS of the reference library with the header's
        // data key, tweak key and tweak base + first unit; V3 has T = K2 * 0 for block 0 and
        // T = K2 for block 1.
        TesselTest::Buffer first(volume.begin(), volume.begin() + 512);
        if (format == Tessel::HEADER_FORMAT_V4) {
            std::uint8_t tweak[16];
            Tessel::StoreBlock128(Tessel::Add64(Tessel::LoadBlock128(opened.data() + 64), firstUnit), tweak);
            ReferenceXtsUnit(cipher, true, opened.data() + 32, opened.data() + 81, tweak, first.data());
            EXPECT_EQ(TesselTest::Buffer(plain.begin(), plain.begin() + 512), first);
        } else {
            const std::uint8_t* k2 = opened.data() + 64;
            for (int i = 0; i < 16; ++i)
                first[16 + i] ^= k2[i];
            ReferenceEcb(cipher, true, opened.data() + 32, first.data(), 32);
            for (int i = 0; i < 16; ++i)
                first[16 + i] ^= k2[i];
            EXPECT_EQ(TesselTest::Buffer(plain.begin(), plain.begin() + 32),
                      TesselTest::Buffer(first.begin(), first.begin() + 32));
        }
        Base::SecureZeroObject(result);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SectorVolume,
                         ::testing::Values(VolumeCase{Tessel::HEADER_FORMAT_V4, Tessel::CIPHER_AES256},
                                           VolumeCase{Tessel::HEADER_FORMAT_V4, Tessel::CIPHER_TWOFISH256},
                                           VolumeCase{Tessel::HEADER_FORMAT_V3, Tessel::CIPHER_AES256},
                                           VolumeCase{Tessel::HEADER_FORMAT_V3, Tessel::CIPHER_TWOFISH256}),
                         [](const ::testing::TestParamInfo<VolumeCase>& p) {
                             return std::string(p.param.format == Tessel::HEADER_FORMAT_V4 ? "V4" : "V3") +
                                    (p.param.cipher == Tessel::CIPHER_AES256 ? "Aes256" : "Twofish256");
                         });

} // namespace
