/*
 * Checks how a Tessel::PasswordBuffer is put together from key files and a password: a 32-byte
 * SHA-256 digest over at most 4096 leading bytes per file, in list order, followed by the password
 * bytes, or the password alone when the list is empty. The fixture writes patterned files into a
 * temporary folder and keeps the same bytes in a map, so expected digests come from memory through
 * OpenSSL and not from the disk. The remaining cases cover files that cannot be used, a file
 * truncated during the read, untouched time stamps, and the state of the heap after success and
 * failure.
 */
#include "crypto/KeyFiles.h"
#include "crypto/PasswordBuffer.h"
#include "crypto/SecureHeap.h"
#include "platform/system/SystemFile.h"
#include "platform/system/WinApiException.h"
#include "testing/TempFolder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <new>
#include <set>
#include <openssl/sha.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Paths = std::vector<fs::path>;

// Reference digest from OpenSSL.
Bytes Sha256Of(const std::string& data)
{
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return digest;
}

Bytes Contents(const Tessel::PasswordBuffer& p) { return Bytes(p.data(), p.data() + p.length()); }

Bytes Concat(Bytes a, const std::string& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Repeatable filler from a linear congruential generator modulo 2^32. The seed multiplier is odd,
// so different seeds give different starting states.
std::string Pattern(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat quickly; the
        // lowest one merely alternates.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

class KeyFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named files the cases below refer to.
        content_["A"] = Pattern(100, 1);
        content_["B"] = Pattern(3000, 2);
        content_["big"] = Pattern(5000, 3);
        // Holds what remains of the 5000 bytes under the 4096-byte limit, so both files must lead
        // to the same digest.
        content_["big-cut"] = content_["big"].substr(0, 4096);
        content_["exact"] = Pattern(4096, 4);
        content_["whole"] = Pattern(1000, 5);
        // 400 bytes here and 600 in part2 join up to exactly the 1000 bytes of whole.
        content_["part1"] = content_["whole"].substr(0, 400);
        content_["part2"] = content_["whole"].substr(400);
        content_["empty"] = "";
        for (const auto& [name, bytes] : content_)
            std::ofstream(Path(name), std::ios::binary) << bytes;
    }

    fs::path Path(const std::string& name) const { return dir_ / name; }
    // Not const because operator[] adds an empty string for a name that is not in the map; the
    // names used must match those in SetUp.
    const std::string& C(const std::string& name) { return content_[name]; }

    Paths List(std::initializer_list<const char*> names) const
    {
        Paths paths;
        for (const char* n : names)
            paths.push_back(Path(n));
        return paths;
    }

    QuillonTest::TempFolder folder_{"quillon-keyfiles"};
    // Initialised from folder_, so it has to stay declared after it: members are constructed in
    // declaration order.
    fs::path dir_ = folder_.Path();
    std::map<std::string, std::string> content_;
};

TEST_F(KeyFilesTest, WithoutKeyFilesThePasswordIsAlone)
{
    const std::string password = "correct horse";
    const Tessel::PasswordBuffer p({}, password.data(), static_cast<std::uint32_t>(password.size()));
    EXPECT_EQ(p.length(), password.size());
    EXPECT_EQ(Contents(p), Bytes(password.begin(), password.end()));

    const Tessel::PasswordBuffer empty({}, "", 0);
    EXPECT_EQ(empty.length(), 0u);
    // A length of 0 must still come with a non-null pointer.
    EXPECT_NE(empty.data(), nullptr);
}

TEST_F(KeyFilesTest, DigestOfLeadingBytesInListOrder)
{
    struct Case {
        const char* name;
        Paths files;
        std::string hashed; // what the digest must be taken over
        std::string password;
    };
    // The row with exact and A shows that a file of just 4096 bytes counts in full and the next
    // one follows directly. The password \xE9t\xE9 is three raw bytes (the t ends the first
    // escape), two of them above 0x7F, so any text conversion would change the result.
    const Case cases[] = {
        {"one file, empty password", List({"A"}), C("A"), ""},
        {"A then B", List({"A", "B"}), C("A") + C("B"), "pw"},
        {"B then A", List({"B", "A"}), C("B") + C("A"), "pw"},
        {"5000 bytes count as 4096", List({"big"}), C("big-cut"), ""},
        {"file cut to 4096", List({"big-cut"}), C("big-cut"), ""},
        {"exactly 4096", List({"exact", "A"}), C("exact") + C("A"), "x"},
        {"same file twice", List({"A", "A"}), C("A") + C("A"), ""},
        {"one file of 1000 bytes", List({"whole"}), C("whole"), "\xE9t\xE9"},
        {"the same bytes in two files", List({"part1", "part2"}), C("whole"), "\xE9t\xE9"},
    };
    std::map<std::string, Bytes> results;
    for (const Case& c : cases) {
        const Tessel::PasswordBuffer p(c.files, c.password.data(), static_cast<std::uint32_t>(c.password.size()));
        // The digest has a fixed size, so "A then B" with "pw" gives 32 + 2 = 34 bytes whatever
        // the files' lengths.
        EXPECT_EQ(p.length(), 32 + c.password.size()) << c.name;
        EXPECT_EQ(Contents(p), Concat(Sha256Of(c.hashed), c.password)) << c.name;
        results[c.name] = Contents(p);
    }
    EXPECT_NE(results["A then B"], results["B then A"]);
    // The digest runs on across file boundaries without marking them, so splitting a file changes
    // nothing.
    EXPECT_EQ(results["one file of 1000 bytes"], results["the same bytes in two files"]);
}

TEST_F(KeyFilesTest, HashKeyFilesHonoursTheLimit)
{
    Tessel::Sha256Context ctx;
    Tessel::Begin(ctx);
    // The limit applies per file and not to the total: 50 bytes of B and 50 of A, 100 in all, go
    // into the digest.
    Tessel::HashKeyFiles(List({"B", "A"}), ctx, 50);
    Bytes digest(32);
    Tessel::Finish(ctx, digest.data());
    EXPECT_EQ(digest, Sha256Of(C("B").substr(0, 50) + C("A").substr(0, 50)));
}

TEST_F(KeyFilesTest, FilesThatGiveNoBytes)
{
    fs::create_directory(Path("folder"));
    // An empty file is refused even between two good ones, and a folder is reported like an empty
    // file, not as a failed open.
    const Paths cases[] = {List({"empty"}), List({"A", "empty", "B"}), List({"folder"})};
    for (const Paths& files : cases) {
        try {
            Tessel::PasswordBuffer p(files, "pw", 2);
            // ADD_FAILURE does not leave the test, so the remaining lists are still tried.
            ADD_FAILURE() << files.size();
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Unable to add keyfile");
        }
    }
}

TEST_F(KeyFilesTest, MissingFileIsASystemError)
{
    try {
        Tessel::PasswordBuffer p(List({"A", "missing"}), "", 0);
        FAIL();
    } catch (const winapi_exception& e) {
        // 2 is ENOENT. The text of what() is the message in brackets, the system's description, a
        // line break and the code.
        EXPECT_EQ(e.code(), 2u);
        EXPECT_EQ(e.message(), "Unable to open keyfile");
        EXPECT_STREQ(e.what(), "[Unable to open keyfile] No such file or directory\n (2)");
    }
}

TEST_F(KeyFilesTest, FileHeldWithoutSharingIsBusy)
{
    Platform::SystemFile holder(Path("A"), Platform::FileAccess::ReadWrite, Platform::FileShareNone,
                                Platform::FileDisposition::OpenExisting);
    ASSERT_TRUE(holder);
    try {
        Tessel::PasswordBuffer p(List({"A"}), "", 0);
        FAIL();
    } catch (const winapi_exception& e) {
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(EBUSY));
        EXPECT_EQ(e.message(), "Unable to open keyfile");
    }
    // The exclusive handle has to go before the reader below can open the same file.
    holder.Close();
    // Another reader is no obstacle.
    Platform::SystemFile reader(Path("A"), Platform::FileAccess::Read, Platform::FileShareRead,
                                Platform::FileDisposition::OpenExisting);
    EXPECT_NO_THROW(Tessel::PasswordBuffer(List({"A"}), "", 0));
}

TEST_F(KeyFilesTest, TimeStampsAreLeftAsTheyWere)
{
    // Old enough that reading the file would move its access time under relatime.
    const timespec old[2] = {{978307200, 111}, {1009843200, 222}};
    for (const char* name : {"A", "big"})
        ASSERT_EQ(::utimensat(AT_FDCWD, Path(name).c_str(), old, 0), 0);
    const Tessel::PasswordBuffer p(List({"A", "big"}), "", 0);
    for (const char* name : {"A", "big"}) {
        struct statx stx {};
        ASSERT_EQ(::statx(AT_FDCWD, Path(name).c_str(), 0, STATX_ATIME | STATX_MTIME, &stx), 0);
        EXPECT_EQ(stx.stx_atime.tv_sec, old[0].tv_sec) << name;
        EXPECT_EQ(stx.stx_atime.tv_nsec, old[0].tv_nsec) << name;
        EXPECT_EQ(stx.stx_mtime.tv_sec, old[1].tv_sec) << name;
        EXPECT_EQ(stx.stx_mtime.tv_nsec, old[1].tv_nsec) << name;
    }
}

// A key file cut short while it is read gives fewer bytes or none, never a fault: another thread
// empties the file and extends it again (with zeros) while its digest is taken over and over.
// Every digest is that of some leading zeros, or the file is refused as empty.
TEST_F(KeyFilesTest, FileCutShortWhileReadIsNoFault)
{
    std::set<std::string> prefixes; // digests as text: no ordering of byte vectors needed
    // Starts at 1 because the digest of no bytes is not acceptable: an empty file must be refused,
    // not hashed.
    for (std::size_t n = 1; n <= Tessel::KEYFILE_BYTES_LIMIT; ++n) {
        const Bytes digest = Sha256Of(std::string(n, '\0'));
        prefixes.emplace(digest.begin(), digest.end());
    }

    // O_TRUNC drops the pattern written by SetUp, so from here on any byte read from the file is a
    // zero.
    const int fd = ::open(Path("A").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop = false;
    std::thread cutter([&] {
        while (!stop)
            for (off_t length : {off_t{0}, off_t{Tessel::KEYFILE_BYTES_LIMIT}})
                if (::ftruncate(fd, length) != 0)
                    return;
    });
    std::size_t digests = 0, refused = 0, strangers = 0;
    for (int i = 0; i < 10000; ++i) {
        try {
            const Tessel::PasswordBuffer p(List({"A"}), "", 0);
            ++digests;
            // With an empty password the buffer is the bare 32-byte digest and can be looked up as
            // it is.
            strangers += prefixes.contains(std::string(p.data(), p.data() + p.length())) ? 0 : 1;
        } catch (const std::logic_error&) {
            ++refused;
        }
    }
    // The order matters: the thread loops until it sees the flag and uses fd until it ends, so the
    // descriptor is closed only after the join.
    stop = true;
    cutter.join();
    ::close(fd);
    EXPECT_EQ(strangers, 0u);
    EXPECT_EQ(digests + refused, 10000u);
}

// The block of P comes from the given heap and goes back to it, zeroed, on success and on failure.
TEST_F(KeyFilesTest, BlockIsReleasedAndWipedOnEveryPath)
{
    Tessel::SecureHeap heap;
    // One single free block means that nothing is still allocated and the free space is in one
    // piece. The first 4 bytes of the heap are left out of the zero check.
    auto heapIsPristine = [&heap] {
        const auto blocks = heap.Blocks();
        return blocks.size() == 1 && blocks[0].free &&
               std::all_of(heap.base() + 4, heap.base() + heap.size(), [](std::uint8_t b) { return b == 0; });
    };
    {
        // Lives in its own scope so that its destructor has run before the heap is inspected.
        const Tessel::PasswordBuffer p(heap, List({"A"}), "secret", 6);
        EXPECT_TRUE(heap.Contains(p.data()));
        EXPECT_EQ(Contents(p), Concat(Sha256Of(C("A")), "secret"));
    }
    EXPECT_TRUE(heapIsPristine());

    // A constructor that throws gets no destructor call, so the block must be released on the way
    // out of the constructor itself. Here the failure comes at the second file.
    EXPECT_THROW(Tessel::PasswordBuffer(heap, List({"A", "missing"}), "secret", 6), winapi_exception);
    EXPECT_TRUE(heapIsPristine());
    EXPECT_THROW(Tessel::PasswordBuffer(heap, List({"A", "empty"}), "secret", 6), std::logic_error);
    EXPECT_TRUE(heapIsPristine());

    // No room: out of memory before any key file is touched (a missing one would say otherwise).
    void* hog = heap.Allocate(10200);
    // With 10200 bytes taken, the 32 + 6 = 38 bytes needed next no longer fit.
    ASSERT_NE(hog, nullptr);
    EXPECT_THROW(Tessel::PasswordBuffer(heap, List({"missing"}), "secret", 6), std::bad_alloc);
    // Freed first so that the next request meets an empty heap; 10236 bytes are too many even
    // then.
    heap.Free(hog);
    const std::string longPassword(10236, 'x');
    EXPECT_THROW(Tessel::PasswordBuffer(heap, {}, longPassword.data(), 10236), std::bad_alloc);
    EXPECT_TRUE(heapIsPristine());
}

} // namespace
