// Test images: headers of both formats sealed under a chosen header key and IV (the key a
// manager would derive from a password), volumes filled through the crypto core's engines, and
// the mount requests that name them.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ControlProtocol.h"
#include "crypto/SectorCipher.h"
#include "testing/TempFolder.h"

namespace DriverTest {

using Header = std::array<std::uint8_t, 512>;

struct ImageParams {
    std::uint32_t format = QX_HEADER_FORMAT_V4;
    std::uint32_t cipher = 1;
    std::uint64_t volumeBytes = 64 * 1024;
    std::uint64_t dataOffset = 1024; // V4 only; V3 is always 512
    std::uint32_t unitSize = 512;    // V4 only
    std::uint32_t seed = 1;
    bool sparse = false; // leave the volume unwritten (a hole) instead of zero bytes
};

struct TestImage {
    std::filesystem::path path;
    ImageParams params;
    Header decrypted{};
    std::uint8_t headerKey[32]{};
    std::uint8_t headerIv[16]{};
    std::uint64_t dataOffset = 0;

    std::uint64_t FileSize() const { return dataOffset + params.volumeBytes; }
    // The crypto core's engine for this image's volume keys.
    std::unique_ptr<Tessel::SectorCipher> Engine() const;
};

// Writes the sealed header and the volume (zero bytes, or a hole when sparse).
TestImage CreateImage(const std::filesystem::path& path, const ImageParams& params);

// Seals a decrypted header under headerKey (and headerIv for V4), as the format prescribes.
Header SealWithKey(const Header& decrypted, std::uint32_t format, std::uint32_t cipher, const std::uint8_t key[32],
                   const std::uint8_t iv[16]);

// The record as the manager fills it: path length = 2 x characters + 12, the buffer 64 + path
// length + 2 bytes, zero-filled.
std::vector<std::uint8_t> MountRequestFor(const TestImage& image, char16_t letter, std::uint32_t flags);
std::vector<std::uint8_t> MountRequestForPath(const std::u16string& ntPath, std::uint32_t pathLength, char16_t letter,
                                              std::uint32_t flags, std::uint32_t format, std::uint32_t cipher,
                                              const std::uint8_t key[32], const std::uint8_t iv[16]);
std::u16string NtPathOf(const std::filesystem::path& path);

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path, std::uint64_t offset, std::size_t length);
void WriteFileBytes(const std::filesystem::path& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> Pattern(std::size_t length, std::uint32_t seed);

using QuillonTest::TempFolder;

} // namespace DriverTest
