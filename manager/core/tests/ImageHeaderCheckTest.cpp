/*
 * Checks the test of plausibility made on a header once it is decrypted. FindHeaderFault gets
 * hand-built plaintext headers together with an image size, while CheckImageHeader opens a real
 * file with a password first. An empty report means no fault was found; otherwise the report names
 * the first fault and carries the offending value.
 */
#include "manager/core/ImageHeaderCheck.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/ImageHeader.h"
#include "manager/core/ImageCreation.h"
#include "platform/system/WinApiException.h"
#include "testing/FileText.h"
#include "testing/HeaderFixture.h"
#include "testing/TempFolder.h"
#include "testing/TestRandom.h"

using ManagerTest::ReadFile;
using ManagerTest::WriteFile;
using QuillonTest::TempFolder;

namespace {

const std::vector<std::uint8_t> PASSWORD = TesselTest::Bytes("check secret");

std::uint32_t Length(const std::vector<std::uint8_t>& p) { return static_cast<std::uint32_t>(p.size()); }

// A decrypted header with the version byte, unit size and data offset (the last two V4 only).
ImageHeaderBuffer Decrypted(std::uint8_t version, std::uint32_t unitSize, std::uint64_t dataOffset)
{
    ImageHeaderBuffer header;
    header.data()[offsetof(Tessel::HeaderV4Layout, version)] = version;
    std::memcpy(header.data() + offsetof(Tessel::HeaderV4Layout, unitSize), &unitSize, sizeof unitSize);
    std::memcpy(header.data() + offsetof(Tessel::HeaderV4Layout, dataOffset), &dataOffset, sizeof dataOffset);
    return header;
}

TEST(ImageHeaderCheck, FaultsByTheDriversRules)
{
    struct Case {
        const char* name;
        std::uint8_t layout; // the version byte too, unless the case names one
        std::uint32_t unitSize;
        std::uint64_t dataOffset;
        std::uint64_t imageSize;
        HeaderFaultReport expected;
    };
    // The unit size must be 512, and the data offset a multiple of 512 that is at least 512 and
    // not beyond the image; equal to the image size is allowed. The unit size comes first: with
    // 1024, 1000 and size 10 all wrong, 1024 is reported. V3 reads neither field and takes 512 as
    // its data start, so a 511-byte file is reported with 512.
    const Case cases[] = {
        {"as created", 2, 512, 1024, 1049600, {}},
        {"data right after the header", 2, 512, 512, 512, {}},
        {"data offset at the file's end", 2, 512, 4096, 4096, {}},
        {"unit size 4096", 2, 4096, 1024, 1049600, {HeaderFault::UnitSize, 4096}},
        {"unit size 0", 2, 0, 1024, 1049600, {HeaderFault::UnitSize, 0}},
        {"unit size checked first", 2, 1024, 1000, 10, {HeaderFault::UnitSize, 1024}},
        {"data offset off a sector", 2, 512, 1000, 1049600, {HeaderFault::DataOffset, 1000}},
        {"data offset inside the header", 2, 512, 0, 1049600, {HeaderFault::DataOffset, 0}},
        {"data offset beyond the file", 2, 512, 1024, 600, {HeaderFault::DataOffset, 1024}},
        {"V3 ignores the V4 fields", 1, 4096, 1000, 1024, {}},
        {"V3 file ending inside its header", 1, 512, 1024, 511, {HeaderFault::DataOffset, 512}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindHeaderFault(Decrypted(c.layout, c.unitSize, c.dataOffset), c.layout, c.imageSize), c.expected);
    }
    // A V4 header whose version byte names another format, checked before anything else.
    for (const std::uint8_t version : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{9}}) {
        SCOPED_TRACE(version);
        // Unit size, offset and image size are wrong as well, which proves that the version is
        // looked at first.
        EXPECT_EQ(FindHeaderFault(Decrypted(version, 4096, 1000), 2, 0),
                  (HeaderFaultReport{HeaderFault::Version, version}));
    }
}

TEST(ImageHeaderCheck, CheckImageHeaderOpensAndLooks)
{
    TempFolder folder;
    const std::filesystem::path image = folder / "image.img";
    ManagerTest::SequenceGenerator generator;
    CreateImage(generator, image, 64 << 10, Tessel::CIPHER_AES256, PASSWORD.data(), Length(PASSWORD), false,
                [](double) { return true; });
    EXPECT_EQ(ReadImageSize(image), (64u << 10) + 1024);
    EXPECT_EQ(CheckImageHeader(image, PASSWORD.data(), Length(PASSWORD)), HeaderFaultReport{});
    const std::vector<std::uint8_t> wrong = TesselTest::Bytes("not the secret");
    // No value means the password did not open the header, and an empty report means it opened and
    // is in order. Callers must keep the two apart.
    EXPECT_EQ(CheckImageHeader(image, wrong.data(), Length(wrong)), std::nullopt);

    // The cut leaves the 512-byte header whole, so the password still opens it, but its data
    // offset of 1024 now lies beyond the 600 bytes.
    WriteFile(image, ReadFile(image).substr(0, 600));
    EXPECT_EQ(ReadImageSize(image), 600u);
    EXPECT_EQ(CheckImageHeader(image, PASSWORD.data(), Length(PASSWORD)),
              (HeaderFaultReport{HeaderFault::DataOffset, 1024}));

    EXPECT_THROW(ReadImageSize(folder / "missing.img"), winapi_exception);
}

} // namespace
