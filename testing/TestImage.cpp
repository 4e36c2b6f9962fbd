/*
 * Builds image files with known keys, and the mount requests that open them. CreateImage draws the
 * header, the header key and the V4 IV from one seeded generator, seals a copy of the header and
 * writes it ahead of the volume. The decrypted header, key and IV stay in the TestImage: Engine
 * derives the volume cipher from the first, and MountRequestFor passes on the other two, so file,
 * cipher and request agree. The byte helpers read and change the stored file directly, without any
 * decryption.
 */
#include "testing/TestImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>

#include "ImageHeaderLayout.h"
#include "crypto/Aes256.h"
#include "crypto/IRandomGenerator.h"
#include "crypto/ImageHeader.h"
#include "crypto/KeyMaterial.h"
#include "crypto/LrwSectorCipher.h"
#include "crypto/Sha256.h"
#include "crypto/Twofish256.h"
#include "crypto/XtsSectorCipher.h"

namespace DriverTest {

namespace fs = std::filesystem;

namespace {

class SeededRandom final : public Tessel::IRandomGenerator {
public:
    explicit SeededRandom(std::uint32_t seed) : engine_(seed) {}
    bool Generate(std::uint8_t* buffer, std::size_t length) override
    {
        for (std::size_t i = 0; i < length; ++i)
            buffer[i] = std::uint8_t(engine_());
        return true;
    }

private:
    std::mt19937 engine_;
};

// CBC: C_i <- E(P_i xor C_(i-1)), C_(-1) = IV. ECB: C_i <- E(P_i).
template <class Context>
void EncryptLayer(const std::uint8_t key[32], std::uint8_t* first, std::size_t blocks, const std::uint8_t* iv)
{
    auto ctx = std::make_unique<Context>();
    Tessel::SetKey(*ctx, key);
    // Encryption is in place, so after each step previous points at finished ciphertext in the
    // buffer, which is what the next block is chained to. A null iv selects ECB.
    const std::uint8_t* previous = iv;
    for (std::size_t i = 0; i < blocks; ++i) {
        std::uint8_t* block = first + 16 * i;
        if (iv) {
            Tessel::EncryptXorInPlace(*ctx, previous, block);
            previous = block;
        } else {
            Tessel::EncryptInPlace(*ctx, block);
        }
    }
}

template <class Context>
Header Seal(Header h, std::uint32_t format, const std::uint8_t key[32], const std::uint8_t iv[16])
{
    std::uint8_t dataKey[32];
    std::memcpy(dataKey, h.data() + 32, 32);
    // The inner layer must run first: the outer one also covers the data key at 32 and the V4
    // inner IV at 64. All runs end at byte 512: 80 + 27 * 16, 64 + 28 * 16 and 32 + 30 * 16. Bytes
    // 0 to 31 stay unencrypted.
    if (format == QX_HEADER_FORMAT_V4) {
        std::uint8_t innerIv[16];
        std::memcpy(innerIv, h.data() + 64, 16);
        EncryptLayer<Context>(dataKey, h.data() + 80, 27, innerIv);
        EncryptLayer<Context>(key, h.data() + 32, 30, iv);
    } else {
        EncryptLayer<Context>(dataKey, h.data() + 64, 28, nullptr);
        EncryptLayer<Context>(key, h.data() + 32, 30, nullptr);
    }
    return h;
}

} // namespace

Header SealWithKey(const Header& decrypted, std::uint32_t format, std::uint32_t cipher, const std::uint8_t key[32],
                   const std::uint8_t iv[16])
{
    // Cipher 1 is AES and any other value Twofish, the same choice Engine makes. The iv has no
    // effect for V3.
    return cipher == 1 ? Seal<Tessel::Aes256Context>(decrypted, format, key, iv)
                       : Seal<Tessel::Twofish256Context>(decrypted, format, key, iv);
}

std::unique_ptr<Tessel::SectorCipher> TestImage::Engine() const
{
    // Only V3 is tested here, while Seal and CreateImage test for V4, so params.format must be one
    // of the two for header and volume to match.
    if (params.format == QX_HEADER_FORMAT_V3) {
        Tessel::KeyMaterialV3 keys(decrypted.data());
        if (params.cipher == 1)
            return std::make_unique<Tessel::LrwSectorCipher<Tessel::Aes256Context>>(keys);
        return std::make_unique<Tessel::LrwSectorCipher<Tessel::Twofish256Context>>(keys);
    }
    Tessel::KeyMaterialV4 keys(decrypted.data());
    if (params.cipher == 1)
        return std::make_unique<Tessel::XtsSectorCipher<Tessel::Aes256Context>>(keys);
    return std::make_unique<Tessel::XtsSectorCipher<Tessel::Twofish256Context>>(keys);
}

TestImage CreateImage(const fs::path& path, const ImageParams& params)
{
    TestImage image;
    image.path = path;
    image.params = params;
    SeededRandom random(params.seed);
    Header& h = image.decrypted;
    if (params.format == QX_HEADER_FORMAT_V4) {
        if (!Tessel::CreateHeaderV4(h.data(), random))
            throw std::runtime_error("CreateHeaderV4 failed");
        std::memcpy(h.data() + offsetof(Tessel::HeaderV4Layout, dataOffset), &params.dataOffset, 8);
        std::memcpy(h.data() + offsetof(Tessel::HeaderV4Layout, unitSize), &params.unitSize, 4);
        image.dataOffset = params.dataOffset;
    } else {
        // The fill overwrites all 512 bytes, so version and digest follow it, the digest last over
        // its finished material.
        random.Generate(h.data(), h.size());
        h[offsetof(Tessel::HeaderV3Layout, version)] = Tessel::HEADER_FORMAT_V3;
        Tessel::Sha256Context sha;
        Tessel::Begin(sha);
        Tessel::Update(sha, h.data() + offsetof(Tessel::HeaderV3Layout, checkMaterial), 64);
        Tessel::Finish(sha, h.data() + offsetof(Tessel::HeaderV3Layout, checkDigest));
        image.dataOffset = Tessel::V3_DATA_OFFSET;
    }
    // Key and IV come from the same generator after the header, so changing the order or number of
    // draws changes the image that a seed stands for. For V3 the IV stays zero.
    random.Generate(image.headerKey, 32);
    if (params.format == QX_HEADER_FORMAT_V4)
        random.Generate(image.headerIv, 16);
    const Header sealed = SealWithKey(h, params.format, params.cipher, image.headerKey, image.headerIv);

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path.string());
    bool ok = ::pwrite(fd, sealed.data(), sealed.size(), 0) == 512;
    const std::uint64_t size = image.dataOffset + params.volumeBytes;
    // ftruncate only sets the length, leaving a hole that reads as zeros; it also handles sizes up
    // to 512, where size - 512 would be zero or wrap around. Otherwise, with the defaults, size is
    // 1024 + 65536 = 66560 and 66048 zeros are written from byte 512, including the gap before the
    // volume. They are raw stored bytes, not zeros encrypted through Engine().
    if (params.sparse || size <= 512) {
        ok = ok && ::ftruncate(fd, off_t(size)) == 0;
    } else {
        std::vector<std::uint8_t> zeros(size - 512);
        ok = ok && ::pwrite(fd, zeros.data(), zeros.size(), 512) == ssize_t(zeros.size());
    }
    ::close(fd);
    // Checked after the close, so a failed write does not leak the descriptor.
    if (!ok)
        throw std::runtime_error("cannot write " + path.string());
    return image;
}

std::u16string NtPathOf(const fs::path& path)
{
    const std::string text = fs::absolute(path).string();
    return u"\\??\\" + std::u16string(text.begin(), text.end()); // test paths are ASCII
}

// pathLength counts bytes and need not match the path, so tests can send inconsistent requests. A
// smaller value cuts the path off, a larger one leaves zeros behind it, and the copy never runs
// past the buffer.
std::vector<std::uint8_t> MountRequestForPath(const std::u16string& ntPath, std::uint32_t pathLength, char16_t letter,
                                              std::uint32_t flags, std::uint32_t format, std::uint32_t cipher,
                                              const std::uint8_t key[32], const std::uint8_t iv[16])
{
    std::vector<std::uint8_t> buffer(MOUNT_REQUEST_HEADER_SIZE + pathLength + 2, 0);
    MountRequest head{};
    head.flags = flags;
    head.driveLetter = letter;
    head.headerFormat = format;
    head.cipher = std::uint16_t(cipher);
    std::memcpy(head.headerKey, key, 32);
    std::memcpy(head.headerIv, iv, 16);
    head.pathLength = pathLength;
    std::memcpy(buffer.data(), &head, sizeof head);
    std::memcpy(buffer.data() + MOUNT_REQUEST_HEADER_SIZE, ntPath.data(),
                std::min<std::size_t>(ntPath.size() * 2, pathLength));
    return buffer;
}

std::vector<std::uint8_t> MountRequestFor(const TestImage& image, char16_t letter, std::uint32_t flags)
{
    const std::string full = fs::absolute(image.path).string();
    // For a path of 10 characters this gives 32 bytes. The prefixed path takes (10 + 4) * 2 = 28,
    // so 4 zero bytes follow it within the stated length.
    const auto pathLength = std::uint32_t(2 * full.size() + 12);
    return MountRequestForPath(NtPathOf(image.path), pathLength, letter, flags, image.params.format,
                               image.params.cipher, image.headerKey, image.headerIv);
}

// Returns only what was there: 512 bytes asked for at offset 512 of a 600-byte file give 88. A
// missing file or a failed read gives an empty vector, not an exception.
std::vector<std::uint8_t> ReadFileBytes(const fs::path& path, std::uint64_t offset, std::size_t length)
{
    std::vector<std::uint8_t> bytes(length);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd >= 0 ? ::pread(fd, bytes.data(), length, off_t(offset)) : -1;
    if (fd >= 0)
        ::close(fd);
    bytes.resize(n > 0 ? std::size_t(n) : 0);
    return bytes;
}

void WriteFileBytes(const fs::path& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    // Neither created nor truncated: the file must exist, and bytes outside the written range keep
    // their values.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) == ssize_t(bytes.size());
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot write " + path.string());
}

// Depends on the seed alone, so expected data can be recomputed instead of kept, and a shorter
// pattern is the start of a longer one with the same seed.
std::vector<std::uint8_t> Pattern(std::size_t length, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes)
        b = std::uint8_t(engine());
    return bytes;
}

} // namespace DriverTest
