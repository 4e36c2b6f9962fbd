/*
 * Exercises the operations that rewrite, save and restore the header at the start of an image
 * file, along with header reading and the password check. The fixture tests build an image in a
 * temporary folder, through CreateImage or by sealing a hand-made header, run an operation and
 * typically compare the raw file bytes with a copy read beforehand. Open decrypts the header
 * again, so a test can tell which password works and what the plaintext holds. Failures are
 * matched by exception type and text, and by the state the files are left in.
 */
#include "manager/core/HeaderMaintenance.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

#include "crypto/ImageHeader.h"
#include "manager/core/ImageCreation.h"
#include "manager/core/ImageMount.h"
#include "platform/system/SystemFile.h"
#include "platform/system/WinApiException.h"
#include "testing/FileText.h"
#include "testing/HeaderFixture.h"
#include "testing/TempFolder.h"
#include "testing/TestRandom.h"

using ManagerTest::ReadFile;
using ManagerTest::SequenceGenerator;
using ManagerTest::WriteFile;
using QuillonTest::TempFolder;

namespace {

const std::vector<std::uint8_t> OLD_PASSWORD = TesselTest::Bytes("old secret");
const std::vector<std::uint8_t> NEW_PASSWORD = TesselTest::Bytes("new secret");

std::uint32_t Length(const std::vector<std::uint8_t>& p) { return static_cast<std::uint32_t>(p.size()); }

// The decrypted header of an image under a password, or nothing; `format` receives the format of
// the trial that opened it.
std::optional<std::string> Open(const std::filesystem::path& image, const std::vector<std::uint8_t>& password,
                                Tessel::HeaderUnlockResult* out = nullptr, std::uint8_t* format = nullptr)
{
    ImageHeaderBuffer header = ReadImageHeader(image);
    Tessel::HeaderUnlockResult result{};
    // Unlocking works in place, so on success the same buffer holds the plaintext returned below.
    // The return value is the format of the trial that matched, 0 for none; result.format is a
    // separate answer that follows the version byte inside the header.
    const std::uint8_t trial = UnlockImageHeader(header, password.data(), Length(password), result);
    if (trial == 0)
        return std::nullopt;
    if (out)
        *out = result;
    if (format)
        *format = trial;
    // The explicit length matters: a decrypted header may contain zero bytes, which would end a
    // plain C string early.
    return std::string(reinterpret_cast<const char*>(header.data()), header.size());
}

class HeaderMaintenance : public ::testing::Test {
protected:
    TempFolder folder;
    // Built from folder, so it has to stay declared after it.
    std::filesystem::path image = folder / "image.img";

    // A V4 image as the system creates it, 64 KiB of data.
    void MakeV4(std::uint32_t cipher)
    {
        SequenceGenerator generator;
        // The file comes out 1024 bytes longer than the data area: 65536 + 1024 = 66560 bytes.
        // CreateImage refuses an existing file, so a test that calls this twice must remove the
        // image in between.
        CreateImage(generator, image, 64 << 10, static_cast<std::int32_t>(cipher), OLD_PASSWORD.data(),
                    Length(OLD_PASSWORD), true, [](double) { return true; });
    }

    // A sealed header of the format with the given version byte (a V4 one naming 1 or 9 is
    // damaged), then data.
    void MakeSealed(std::uint8_t format, std::uint32_t cipher, std::uint8_t version)
    {
        auto decrypted = TesselTest::MakeDecryptedHeader(format, 7);
        // The version byte is part of the encrypted area, so it has to be set before sealing;
        // changing it in the sealed bytes would only garble the header.
        decrypted[80] = version;
        const auto sealed = TesselTest::Seal(decrypted, format, cipher, OLD_PASSWORD);
        std::string content(sealed.begin(), sealed.end());
        // A fixed pattern rather than zeros, so that stray writes into the data show up in a
        // comparison. The cast keeps the low byte: i = 9 gives 279, stored as 23.
        for (int i = 0; i < 4096; ++i)
            content += static_cast<char>(i * 31);
        WriteFile(image, content);
    }
};

TEST_F(HeaderMaintenance, PasswordChangeReplacesOnlyTheSalt)
{
    struct Case {
        const char* name;
        std::uint8_t format;
        std::uint32_t cipher;
        std::uint8_t version; // 0: a V4 image as created
    };
    // A damaged V4 header whose version byte reads 1 keeps its V4 layout.
    for (const Case c :
         {Case{"V4 AES", 2, 1, 0}, Case{"V4 Twofish", 2, 2, 0}, Case{"V3 AES", 1, 1, 1}, Case{"V3 Twofish", 1, 2, 1},
          Case{"V4 naming V3, AES", 2, 1, 1}, Case{"V4 naming V3, Twofish", 2, 2, 1}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(image);
        // Version 0 is not written into a header here; it selects the image made by CreateImage,
        // whose own version byte stays as created.
        c.version == 0 ? MakeV4(c.cipher) : MakeSealed(c.format, c.cipher, c.version);
        const std::string before = ReadFile(image);
        const auto opened = Open(image, OLD_PASSWORD);
        ASSERT_TRUE(opened);

        // The new salt is 200 to 231, which still fits a byte and differs from the salt of a
        // created image, whose generator starts at 0.
        SequenceGenerator salt(200);
        ChangeImagePassword(salt, image, OLD_PASSWORD.data(), Length(OLD_PASSWORD), NEW_PASSWORD.data(),
                            Length(NEW_PASSWORD));
        // One request of 32 bytes: the change draws a salt and no other random material.
        EXPECT_EQ(salt.requests, std::vector<std::size_t>{32});

        EXPECT_FALSE(Open(image, OLD_PASSWORD));
        Tessel::HeaderUnlockResult result{};
        std::uint8_t format = 0;
        const auto reopened = Open(image, NEW_PASSWORD, &result, &format);
        ASSERT_TRUE(reopened);
        // The two formats part ways in the cases named "V4 naming V3": the trial that opens the
        // header is 2, while the version byte inside reads 1. A password change must neither
        // convert the layout nor repair the byte.
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(result.format, c.version == 0 ? c.format : c.version); // the version byte, kept
        EXPECT_EQ(result.cipher, c.cipher);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(static_cast<std::uint8_t>((*reopened)[static_cast<std::size_t>(i)]), 200 + i);
        // Everything behind the 32 salt bytes must decrypt to the same plaintext as before. That
        // is what lets the data area stay as it is, and the raw comparison from offset 512
        // confirms that it does.
        EXPECT_EQ(reopened->substr(32), opened->substr(32));
        const std::string after = ReadFile(image);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after.substr(512), before.substr(512));
    }
}

TEST_F(HeaderMaintenance, PasswordChangeRefusalsWriteNothing)
{
    MakeV4(1);
    const std::string before = ReadFile(image);
    SequenceGenerator generator;
    try {
        // The new password stands in the place of the current one, so the header does not open and
        // the call has to stop before it writes.
        ChangeImagePassword(generator, image, NEW_PASSWORD.data(), Length(NEW_PASSWORD), NEW_PASSWORD.data(),
                            Length(NEW_PASSWORD));
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Wrong password");
    }
    EXPECT_EQ(ReadFile(image), before);

    // Another holder shares the file for reading only: the read works, the write open does not.
    {
        // The holder lives in its own block so that its handle is closed before the image is
        // removed and rebuilt further down.
        Platform::SystemFile holder(image, Platform::FileAccess::Read, Platform::FileShareRead,
                                    Platform::FileDisposition::OpenExisting);
        try {
            ChangeImagePassword(generator, image, OLD_PASSWORD.data(), Length(OLD_PASSWORD), NEW_PASSWORD.data(),
                                Length(NEW_PASSWORD));
            ADD_FAILURE();
        } catch (const winapi_exception& e) {
            EXPECT_EQ(e.message(), "Error opening image for write");
            // A sharing conflict surfaces as EBUSY. The message names the write open, which shows
            // that the read and the unlock had already passed.
            EXPECT_EQ(e.code(), static_cast<std::uint32_t>(EBUSY));
        }
        EXPECT_EQ(ReadFile(image), before);
    }

    // A header that opens (V4 does not check its version byte) but names an unknown format.
    std::filesystem::remove(image);
    MakeSealed(Tessel::HEADER_FORMAT_V4, 1, 9);
    const std::string unknown = ReadFile(image);
    try {
        ChangeImagePassword(generator, image, OLD_PASSWORD.data(), Length(OLD_PASSWORD), NEW_PASSWORD.data(),
                            Length(NEW_PASSWORD));
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Wrong passrwod");
    }
    EXPECT_EQ(ReadFile(image), unknown);
}

TEST_F(HeaderMaintenance, BackupsHoldTheFirstBytesAndNeverOverwrite)
{
    MakeV4(2);
    const std::string content = ReadFile(image);
    BackupImageHeaderFile(image, folder / "v4.imghdr", HEADER_BACKUP_V4_SIZE);
    // The backup is a raw copy of the still encrypted bytes: 1024 for V4, which takes in the block
    // after the 512-byte header, and 512 for V3. The caller picks the length; the same V4 image is
    // used for both here.
    EXPECT_EQ(ReadFile(folder / "v4.imghdr"), content.substr(0, 1024));
    BackupImageHeaderFile(image, folder / "v3.imghdr", HEADER_BACKUP_V3_SIZE);
    EXPECT_EQ(ReadFile(folder / "v3.imghdr"), content.substr(0, 512));

    struct Case {
        const char* name;
        std::filesystem::path image;
        std::filesystem::path backup;
        const char* text;
    };
    WriteFile(folder / "existing", "keep me");
    // 600 bytes cover a 512-byte header but not the 1024 bytes a V4 backup asks for, so opening
    // succeeds and the read falls short.
    WriteFile(folder / "short.img", std::string(600, 'x'));
    const Case cases[] = {
        {"existing backup", image, folder / "existing", TEXT_UNABLE_TO_OPEN_BACKUP_FILE},
        {"missing image", folder / "none.img", folder / "b1", TEXT_UNABLE_TO_OPEN_IMAGE_FILE},
        {"image too short", folder / "short.img", folder / "b2", TEXT_UNABLE_TO_READ_DATA},
        {"backup folder missing", image, folder / "no/b3", TEXT_UNABLE_TO_OPEN_BACKUP_FILE},
    };
    for (const auto& c : cases) {
        try {
            BackupImageHeaderFile(c.image, c.backup, HEADER_BACKUP_V4_SIZE);
            ADD_FAILURE() << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
    EXPECT_EQ(ReadFile(folder / "existing"), "keep me");
    // A short read must not leave an empty or partial backup that could later be taken for a good
    // one.
    EXPECT_FALSE(std::filesystem::exists(folder / "b2"));
}

TEST_F(HeaderMaintenance, BackupThatCannotBeWrittenIsRemoved)
{
    MakeV4(1);
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
    // lets the write fail with an error that the code under test can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Below the 1024 bytes of the backup, so the file can be created but not completed. Just the
    // soft limit is lowered, which allows raising it again without privileges. The image has to
    // exist already, since its 66560 bytes would not fit either.
    small.rlim_cur = 700;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        BackupImageHeaderFile(image, folder / "partial.imghdr", HEADER_BACKUP_V4_SIZE);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), TEXT_UNABLE_TO_WRITE_DATA);
    }
    // The limit applies to the whole process and would break later tests that write larger files.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "partial.imghdr"));
}

TEST_F(HeaderMaintenance, RestoreBringsBackThePasswordOfItsTime)
{
    for (std::uint32_t length : {HEADER_BACKUP_V4_SIZE, HEADER_BACKUP_V3_SIZE}) {
        SCOPED_TRACE(length);
        // Both files go before the next round, because neither CreateImage nor the backup writes
        // over an existing file.
        std::filesystem::remove(image);
        std::filesystem::remove(folder / "hdr.imghdr");
        MakeV4(1);
        BackupImageHeaderFile(image, folder / "hdr.imghdr", length);
        const std::string original = ReadFile(image);
        SequenceGenerator salt(99);
        ChangeImagePassword(salt, image, OLD_PASSWORD.data(), Length(OLD_PASSWORD), NEW_PASSWORD.data(),
                            Length(NEW_PASSWORD));
        // Mark the reserved block so that the restore's reach shows.
        std::string changed = ReadFile(image);
        // Byte 700 lies in the second 512-byte block. A 1024-byte backup brings its old value
        // back, a 512-byte one must leave the changed value. Inverting the bits guarantees a
        // different byte whatever was there.
        changed[700] = static_cast<char>(~changed[700]);
        WriteFile(image, changed);

        RestoreImageHeaderFile(image, folder / "hdr.imghdr");
        const std::string restored = ReadFile(image);
        EXPECT_TRUE(Open(image, OLD_PASSWORD));
        EXPECT_FALSE(Open(image, NEW_PASSWORD));
        // The length of the backup file decides how far the restore reaches: up to it the original
        // bytes return, from there on the file keeps what it held just before the restore.
        EXPECT_EQ(restored.substr(0, length), original.substr(0, length));
        EXPECT_EQ(restored.substr(length), changed.substr(length));
    }
}

TEST_F(HeaderMaintenance, RestoreRefusesWhatIsNotAHeaderBackup)
{
    MakeV4(1);
    const std::string before = ReadFile(image);
    // Neither 5000 nor 0 bytes is a length a header backup can have, so the size alone is enough
    // to refuse these files.
    WriteFile(folder / "big.imghdr", std::string(5000, 'z'));
    WriteFile(folder / "empty.imghdr", "");
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {folder / "big.imghdr", TEXT_NOT_A_HEADER_BACKUP},
        {folder / "empty.imghdr", TEXT_NOT_A_HEADER_BACKUP},
        {folder / "none.imghdr", TEXT_UNABLE_TO_OPEN_BACKUP_FILE},
    };
    for (const auto& [backup, text] : cases) {
        try {
            RestoreImageHeaderFile(image, backup);
            ADD_FAILURE() << backup;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), text);
        }
    }
    EXPECT_EQ(ReadFile(image), before);
    // With a valid backup in hand, the missing image is the one thing left that can fail.
    BackupImageHeaderFile(image, folder / "good.imghdr", HEADER_BACKUP_V3_SIZE);
    try {
        RestoreImageHeaderFile(folder / "none.img", folder / "good.imghdr");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), TEXT_UNABLE_TO_OPEN_IMAGE_FILE);
    }
    // The restore must open an existing image and not create one; otherwise a mistyped path would
    // leave a file holding nothing but a header.
    EXPECT_FALSE(std::filesystem::exists(folder / "none.img"));
}

TEST(ReadImageHeader, ShortFilesAndHeldFiles)
{
    TempFolder folder;
    WriteFile(folder / "short", std::string(100, '\x7F'));
    // A file shorter than a header is not an error for ReadImageHeader: the 100 bytes present are
    // followed by zeros up to 512. The fill value is nonzero so that the boundary can be seen.
    const ImageHeaderBuffer header = ReadImageHeader(folder / "short");
    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_EQ(header.bytes[i], i < 100 ? 0x7F : 0) << i;

    // A mounted disk holds its image without sharing.
    Platform::SystemFile holder(folder / "short", Platform::FileAccess::ReadWrite, Platform::FileShareNone,
                                Platform::FileDisposition::OpenExisting);
    // A held file and a missing one give the same message, so the text alone does not tell a
    // caller which of the two it met.
    for (const auto& path : {folder / "short", folder / "missing"}) {
        try {
            ReadImageHeader(path);
            ADD_FAILURE() << path;
        } catch (const winapi_exception& e) {
            EXPECT_EQ(e.message(), "Error opening image");
        }
    }
    // An image that cannot be read throws instead of returning false, which keeps "wrong password"
    // apart from "could not look".
    EXPECT_THROW(CheckImagePassword(folder / "short", OLD_PASSWORD.data(), Length(OLD_PASSWORD)), winapi_exception);
}

TEST_F(HeaderMaintenance, CheckImagePasswordTellsWhetherItOpens)
{
    MakeV4(2);
    EXPECT_TRUE(CheckImagePassword(image, OLD_PASSWORD.data(), Length(OLD_PASSWORD)));
    EXPECT_FALSE(CheckImagePassword(image, NEW_PASSWORD.data(), Length(NEW_PASSWORD)));
}

} // namespace
