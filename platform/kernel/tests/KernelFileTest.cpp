// Files by NT path: sharing through flock, dispositions, types, direct I/O with unaligned
// buffers, short reads, times.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <vector>

#include "KernelTestRoot.h"
#include "platform/kernel/KernelFile.h"
#include "platform/kernel/UnicodeName.h"

namespace {

using namespace Kernel;
namespace fs = std::filesystem;

std::u16string NtPath(const fs::path& path)
{
    std::u16string wide;
    Utf8ToUtf16(path.string(), wide);
    return u"\\??\\" + wide;
}

// The default options matter to the tests: FILE_NON_DIRECTORY_FILE makes opening a directory fail,
// and FILE_NO_INTERMEDIATE_BUFFERING asks for direct I/O, which the alignment test needs.
NTSTATUS Open(HANDLE* handle, const fs::path& path, std::uint32_t access, std::uint32_t share,
              std::uint32_t disposition = FILE_OPEN,
              std::uint32_t options = FILE_NON_DIRECTORY_FILE | FILE_NO_INTERMEDIATE_BUFFERING)
{
    IoStatusBlock io{};
    return ZwCreateFile(handle, access, NtPath(path), OBJ_CASE_INSENSITIVE, &io, FILE_ATTRIBUTE_NORMAL, share,
                        disposition, options);
}

// The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
// the file is closed before a test opens it.
void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(KernelFile, SharingIsEnforcedWithFlock)
{
    KernelTest::KernelRoot root;
    const fs::path file = root.Path() / "image.bin";
    WriteFile(file, std::vector<std::uint8_t>(4096, 7));
    struct Case {
        std::uint32_t firstShare, secondShare;
        NTSTATUS second;
    };
    // The second row shows that the later opening's share mode counts too: it shares nothing while
    // the first is open, and is refused. The last row succeeds although the second shares reading
    // alone and the first may write, because a flock is either shared or exclusive and does not
    // tell reading from writing.
    const Case cases[] = {
        {0, FILE_SHARE_READ, STATUS_SHARING_VIOLATION},
        {FILE_SHARE_READ, 0, STATUS_SHARING_VIOLATION},
        {0, 0, STATUS_SHARING_VIOLATION},
        {FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_SHARE_READ, STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        // Starts as null for each case, so that after a refused opening there is no second handle
        // to close.
        HANDLE first = nullptr, second = nullptr;
        ASSERT_EQ(Open(&first, file, GENERIC_READ | GENERIC_WRITE, c.firstShare), STATUS_SUCCESS);
        EXPECT_EQ(Open(&second, file, GENERIC_READ, c.secondShare), c.second);
        if (second)
            ZwClose(second);
        ZwClose(first);
    }
    HANDLE again = nullptr;
    ASSERT_EQ(Open(&again, file, GENERIC_READ, 0), STATUS_SUCCESS); // the lock went with the handle
    ZwClose(again);
}

TEST(KernelFile, DispositionsAndTypes)
{
    KernelTest::KernelRoot root;
    HANDLE h = nullptr;
    EXPECT_EQ(Open(&h, root.Path() / "missing.img", GENERIC_READ, 0), STATUS_OBJECT_NAME_NOT_FOUND);
    // A missing parent folder gives the same status as a missing file.
    EXPECT_EQ(Open(&h, root.Path() / "no/such/dir/x", GENERIC_READ, 0), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Open(&h, root.Path(), GENERIC_READ, 0), STATUS_FILE_IS_A_DIRECTORY);
    // The fifo has no writer, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo((root.Path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(Open(&h, root.Path() / "fifo", GENERIC_READ, 0), STATUS_OBJECT_TYPE_MISMATCH); // and does not block
    ASSERT_EQ(Open(&h, root.Path() / "new.img", GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE), STATUS_SUCCESS);
    ZwClose(h);
    EXPECT_EQ(Open(&h, root.Path() / "new.img", GENERIC_READ, 0, FILE_CREATE), STATUS_OBJECT_NAME_COLLISION);
    IoStatusBlock io{};
    EXPECT_EQ(ZwCreateFile(&h, GENERIC_READ, u"\\Nowhere\\x", 0, &io, 0, 0, FILE_OPEN, 0), STATUS_OBJECT_NAME_INVALID);
}

TEST(KernelFile, ReadsAndWritesAtAnyAlignmentWithShortReadsAndEnd)
{
    KernelTest::KernelRoot root;
    const fs::path file = root.Path() / "data.bin";
    // Not a multiple of 512: the last sector holds 272 bytes (10000 - 19 * 512), which gives the
    // short read below a ragged end.
    std::vector<std::uint8_t> content(10000);
    std::iota(content.begin(), content.end(), 0);
    WriteFile(file, content);
    HANDLE h = nullptr;
    ASSERT_EQ(Open(&h, file, GENERIC_READ | GENERIC_WRITE, 0), STATUS_SUCCESS);
    IoStatusBlock io{};

    // One byte longer than the largest read, because reading starts at the second byte.
    std::vector<std::uint8_t> buffer(2048 + 1);
    std::uint8_t* odd = buffer.data() + 1; // never aligned for direct I/O
    ASSERT_EQ(ZwReadFile(h, &io, odd, 1024, 512), STATUS_SUCCESS);
    EXPECT_EQ(io.Information, 1024u);
    EXPECT_TRUE(std::equal(odd, odd + 1024, content.begin() + 512));
    ASSERT_EQ(ZwReadFile(h, &io, odd, 100, 33), STATUS_SUCCESS); // unaligned offset and length
    EXPECT_TRUE(std::equal(odd, odd + 100, content.begin() + 33));
    // 9216 + 2048 is 11264, past the end at 10000, so 784 bytes are left to read.
    ASSERT_EQ(ZwReadFile(h, &io, odd, 2048, 9216), STATUS_SUCCESS); // short: the file ends
    EXPECT_EQ(io.Information, 784u);
    // Starting beyond the end is an error with a count of 0, unlike the short read before it,
    // which succeeds.
    EXPECT_EQ(ZwReadFile(h, &io, odd, 512, 10240), STATUS_END_OF_FILE);
    EXPECT_EQ(io.Information, 0u);

    std::vector<std::uint8_t> pattern(512, 0xAB);
    ASSERT_EQ(ZwWriteFile(h, &io, pattern.data(), 512, 1024), STATUS_SUCCESS);
    // Neither offset nor length fits a sector, so the bytes around the seven must survive the
    // write.
    ASSERT_EQ(ZwWriteFile(h, &io, pattern.data(), 7, 3), STATUS_SUCCESS);
    ZwClose(h);
    // Read back through an ordinary stream after the close, so a fault shared by ZwReadFile and
    // ZwWriteFile cannot hide.
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(now.size(), content.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
        // The ranges of the two writes, 1024 to 1535 and 3 to 9. Other bytes must be unchanged,
        // and the size check above shows that nothing was padded at the end.
        const bool written = (i >= 1024 && i < 1536) || (i >= 3 && i < 10);
        ASSERT_EQ(now[i], written ? 0xAB : content[i]) << "byte " << i;
    }
}

TEST(KernelFile, StandardAndBasicInformationWithTimesRestored)
{
    KernelTest::KernelRoot root;
    const fs::path file = root.Path() / "times.bin";
    WriteFile(file, std::vector<std::uint8_t>(3000, 1));
    HANDLE h = nullptr;
    ASSERT_EQ(Open(&h, file, GENERIC_READ | GENERIC_WRITE, 0), STATUS_SUCCESS);
    IoStatusBlock io{};
    FileStandardInformation standard{};
    ASSERT_EQ(ZwQueryInformationFile(h, &io, &standard, sizeof standard, FileInformationClass::Standard),
              STATUS_SUCCESS);
    EXPECT_EQ(standard.EndOfFile, 3000);
    FileBasicInformation basic{};
    ASSERT_EQ(ZwQueryInformationFile(h, &io, &basic, sizeof basic, FileInformationClass::Basic), STATUS_SUCCESS);
    EXPECT_EQ(basic.FileAttributes, FILE_ATTRIBUTE_NORMAL);

    // Copied from the query, so the fields not set below go back as they were read.
    FileBasicInformation old = basic;
    // Times count 100 ns units, so 1234567 adds 0.1234567 s. Storing whole seconds or microseconds
    // would lose digits and fail the comparison.
    old.LastWriteTime = 132000000000000000LL + 1234567; // 2019, with sub-second units
    old.LastAccessTime = 132000000000000000LL;
    ASSERT_EQ(ZwSetInformationFile(h, &io, &old, sizeof old, FileInformationClass::Basic), STATUS_SUCCESS);
    FileBasicInformation after{};
    ASSERT_EQ(ZwQueryInformationFile(h, &io, &after, sizeof after, FileInformationClass::Basic), STATUS_SUCCESS);
    EXPECT_EQ(after.LastWriteTime, old.LastWriteTime);
    EXPECT_EQ(after.LastAccessTime, old.LastAccessTime);
    // Eight bytes cannot hold the structure, which has two 64-bit times and more.
    EXPECT_EQ(ZwQueryInformationFile(h, &io, &after, 8, FileInformationClass::Basic), STATUS_BUFFER_TOO_SMALL);
    ZwClose(h);
}

TEST(KernelFile, StorageDeviceOfARegularFileHasNoLength)
{
    KernelTest::KernelRoot root;
    const fs::path file = root.Path() / "plain.bin";
    WriteFile(file, std::vector<std::uint8_t>(512, 0));
    HANDLE h = nullptr;
    ASSERT_EQ(Open(&h, file, GENERIC_READ, 0), STATUS_SUCCESS);
    FileObject* object = nullptr;
    // This reference is separate from the handle and needs its own ObDereferenceObject.
    ASSERT_EQ(ObReferenceFileByHandle(h, GENERIC_READ, &object), STATUS_SUCCESS);
    DeviceObject* storage = IoGetRelatedDeviceObject(object);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->StackSize, 1);
    std::int64_t length = 0;
    // A regular file has no disk behind it to answer this code, so the caller gets an error and
    // must not use length.
    EXPECT_EQ(IoSendSynchronousDeviceControl(storage, 0x7405C, nullptr, 0, &length, 8, nullptr),
              STATUS_INVALID_DEVICE_REQUEST);
    ObDereferenceObject(object);
    ZwClose(h);
}

} // namespace
