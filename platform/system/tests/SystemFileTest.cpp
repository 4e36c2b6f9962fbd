/*
 * Runs SystemFile and FileView against real files in a temporary folder. The fixture makes and
 * reads files through plain streams, so the results are checked without the classes under test.
 * The cases go through open dispositions, sharing between handles, transfers at offsets,
 * unbuffered transfers, time stamps and mapped views. Failures are judged by a handle or view that
 * tests false and by errno, which is read straight after the failed call.
 */
#include "platform/system/FileView.h"
#include "platform/system/SystemFile.h"
#include "testing/TempFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Platform;
namespace fs = std::filesystem;

class SystemFileTest : public ::testing::Test {
protected:
    // The stream is a temporary: it is flushed and closed at the end of its statement, so the
    // returned path names a file with its full content.
    fs::path Write(const std::string& name, const std::string& content)
    {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // Reads through a stream that takes no part in the SystemFile locks, so it works even while a
    // handle excludes all sharers. A missing file gives an empty string.
    static std::string ReadAll(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Must stay above dir_, whose initializer calls folder_.Path(): members are initialized in the
    // order they are declared.
    QuillonTest::TempFolder folder_{"quillon-systemfile"};
    fs::path dir_ = folder_.Path();
};

TEST_F(SystemFileTest, Dispositions)
{
    const fs::path existing = Write("existing", "old content");
    const fs::path missing = dir_ / "missing";

    errno = 0;
    EXPECT_FALSE(SystemFile(missing, FileAccess::Read, FileShareRead, FileDisposition::OpenExisting));
    EXPECT_EQ(errno, ENOENT);
    // The handles in these checks are temporaries that end with their statement, so one exclusive
    // open does not block the next.
    EXPECT_FALSE(SystemFile(existing, FileAccess::ReadWrite, FileShareNone, FileDisposition::CreateNew));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadAll(existing), "old content");

    EXPECT_TRUE(SystemFile(existing, FileAccess::ReadWrite, FileShareNone, FileDisposition::OpenAlways));
    EXPECT_EQ(ReadAll(existing), "old content");
    EXPECT_TRUE(SystemFile(existing, FileAccess::ReadWrite, FileShareNone, FileDisposition::CreateAlways));
    EXPECT_EQ(fs::file_size(existing), 0u);

    {
        SystemFile created(missing, FileAccess::ReadWrite, FileShareNone, FileDisposition::CreateNew);
        ASSERT_TRUE(created);
        struct stat st {};
        ASSERT_EQ(::stat(missing.c_str(), &st), 0);
        // The mask drops the file type bits. A file made with the usual 0666 would show 0644 under
        // a umask of 022 and fail here.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// Sharing among this system's programs: exclusive holders exclude everyone, sharers admit
// sharers. A refused open must not have touched the file (no truncation before the lock).
TEST_F(SystemFileTest, SharingViolationIsEbusyAndLeavesTheFileAlone)
{
    const fs::path p = Write("image", "keep me");
    {
        SystemFile holder(p, FileAccess::ReadWrite, FileShareNone, FileDisposition::OpenExisting);
        ASSERT_TRUE(holder);
        errno = 0;
        // Both handles belong to this one process, so the lock must go with the open file. POSIX
        // record locks, which belong to a process, would let this second open through.
        EXPECT_FALSE(SystemFile(p, FileAccess::Read, FileShareRead, FileDisposition::OpenExisting));
        EXPECT_EQ(errno, EBUSY);
        EXPECT_FALSE(SystemFile(p, FileAccess::ReadWrite, FileShareNone, FileDisposition::CreateAlways));
        EXPECT_EQ(errno, EBUSY);
        EXPECT_EQ(ReadAll(p), "keep me");
    }
    {
        SystemFile reader(p, FileAccess::Read, FileShareRead, FileDisposition::OpenExisting);
        ASSERT_TRUE(reader);
        EXPECT_TRUE(SystemFile(p, FileAccess::Read, FileShareRead | FileShareWrite, FileDisposition::OpenExisting));
        EXPECT_FALSE(SystemFile(p, FileAccess::ReadWrite, FileShareNone, FileDisposition::OpenExisting));
        EXPECT_EQ(errno, EBUSY);
        // Moving the handle keeps the lock; closing releases it.
        SystemFile moved = std::move(reader);
        // Reading the moved-from handle is intended: it must test false, while the lock lives on
        // in the new one.
        EXPECT_FALSE(reader);
        EXPECT_FALSE(SystemFile(p, FileAccess::ReadWrite, FileShareNone, FileDisposition::OpenExisting));
        moved.Close();
        EXPECT_TRUE(SystemFile(p, FileAccess::ReadWrite, FileShareNone, FileDisposition::OpenExisting));
    }
}

TEST_F(SystemFileTest, ReadWriteAtOffsetsAndSize)
{
    const fs::path p = dir_ / "data";
    SystemFile f(p, FileAccess::ReadWrite, FileShareNone, FileDisposition::CreateNew);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f.SetSize(10000));
    // Bytes 9998 to 10000 are written, so the size goes from 10000 to 10001.
    ASSERT_TRUE(f.WriteAt(9998, "xyz", 3)); // extends by one byte
    std::uint64_t size = 0;
    ASSERT_TRUE(f.GetSize(size));
    EXPECT_EQ(size, 10001u);

    char buffer[8] = {};
    std::size_t done = 0;
    // From 9996 to the end at 10001 there are five bytes: two zeros left by SetSize, then "xyz".
    // Reading past the end succeeds with a count of 0.
    ASSERT_TRUE(f.ReadAt(9996, buffer, sizeof buffer, done));
    EXPECT_EQ(done, 5u); // short only at the end of the file
    EXPECT_EQ(std::memcmp(buffer, "\0\0xyz", 5), 0);
    ASSERT_TRUE(f.ReadAt(20000, buffer, sizeof buffer, done));
    EXPECT_EQ(done, 0u);
    // An offset of 2^64-1 does not fit the signed file offset of the system.
    EXPECT_FALSE(f.ReadAt(~0ull, buffer, 1, done));
    EXPECT_EQ(errno, EINVAL);
}

// Unbuffered files take sector-aligned transfers, as on the original platform; file systems
// without direct I/O are used through the cache.
TEST_F(SystemFileTest, UnbufferedAlignedTransfers)
{
    const fs::path p = dir_ / "direct";
    SystemFile f(p, FileAccess::ReadWrite, FileShareNone, FileDisposition::CreateNew,
                 FileFlagNoBuffering | FileFlagWriteThrough);
    ASSERT_TRUE(f);
    // Direct I/O wants buffer address, file offset and length aligned; here all three are
    // multiples of 4096.
    alignas(4096) static std::uint8_t out[8192];
    alignas(4096) static std::uint8_t in[8192];
    // Mixing in the higher bits makes the 256-byte blocks differ: byte 0 is 0, byte 256 is 1, byte
    // 4096 is 16. Swapped or shifted sectors would show.
    for (std::size_t i = 0; i < sizeof out; ++i)
        out[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    ASSERT_TRUE(f.WriteAt(4096, out, sizeof out)) << std::strerror(errno);
    std::size_t done = 0;
    ASSERT_TRUE(f.ReadAt(4096, in, sizeof in, done));
    EXPECT_EQ(done, sizeof in);
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
}

TEST_F(SystemFileTest, TimesAreReadAndRestored)
{
    const fs::path p = Write("times", "abc");
    // Read access is enough to set times, since the system asks for ownership of the file, not for
    // a writable handle.
    SystemFile f(p, FileAccess::Read, FileShareRead, FileDisposition::OpenExisting);
    ASSERT_TRUE(f);
    FileTimes old{};
    // The nanoseconds show rounding: cut to microseconds they would come back as 123456000 and 0.
    old.lastAccess = {978307200, 123456789}; // 2001-01-01
    old.lastWrite = {1009843200, 5};         // 2002-01-01
    ASSERT_TRUE(f.SetTimes(old));
    FileTimes now{};
    ASSERT_TRUE(f.GetTimes(now));
    EXPECT_EQ(now.lastAccess.tv_sec, old.lastAccess.tv_sec);
    EXPECT_EQ(now.lastAccess.tv_nsec, old.lastAccess.tv_nsec);
    EXPECT_EQ(now.lastWrite.tv_sec, old.lastWrite.tv_sec);
    EXPECT_EQ(now.lastWrite.tv_nsec, old.lastWrite.tv_nsec);
    if (now.hasCreation) {
        EXPECT_GT(now.creation.tv_sec, old.lastWrite.tv_sec); // born now, not restored
    }
}

TEST_F(SystemFileTest, ViewsAtUnalignedOffsets)
{
    std::string content(10000, '\0');
    // The step of 7 makes neighbouring bytes differ, so a view that starts one byte off fails the
    // comparison.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    const fs::path p = Write("mapped", content);
    {
        SystemFile f(p, FileAccess::ReadWrite, FileShareNone, FileDisposition::OpenExisting);
        ASSERT_TRUE(f);
        // Mappings start on page boundaries. With pages of 4096 bytes, data() has to point one
        // byte into the mapped page.
        FileView ro(f, 4097, 100, FileView::Mode::ReadOnly);
        ASSERT_TRUE(ro);
        EXPECT_EQ(std::memcmp(ro.data(), content.data() + 4097, 100), 0);

        FileView rw(f, 9999, 1, FileView::Mode::ReadWrite);
        ASSERT_TRUE(rw);
        rw.data()[0] = 'Z';
        EXPECT_TRUE(rw.Flush());

        errno = 0;
        EXPECT_FALSE(FileView(f, 0, 0, FileView::Mode::ReadOnly));
        EXPECT_EQ(errno, EINVAL);
    }
    // The last byte was 9999 * 7 mod 256 = 105, so 'Z' (90) can only have come through the view.
    EXPECT_EQ(ReadAll(p).back(), 'Z');

    SystemFile readOnly(p, FileAccess::Read, FileShareRead, FileDisposition::OpenExisting);
    EXPECT_FALSE(FileView(readOnly, 0, 10, FileView::Mode::ReadWrite));
    EXPECT_EQ(errno, EACCES);
}

} // namespace
