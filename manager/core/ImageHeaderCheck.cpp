/*
 * Reads the header and the file's length, tries the password on the header in memory, then judges
 * the decrypted fields against that length. The two reads open the image separately, and both are
 * done before the password is tried, so an unreadable image raises an error rather than counting
 * as a wrong password. The judging step touches no file and reports the first fault it meets.
 */
#include "manager/core/ImageHeaderCheck.h"

#include <cerrno>
#include <cstring>

#include "crypto/ImageHeader.h"
#include "manager/core/HeaderMaintenance.h"
#include "manager/core/ImageMount.h"
#include "platform/system/SystemFile.h"
#include "platform/system/WinApiException.h"

namespace {

constexpr std::uint64_t SectorSize = 512;

template <class T>
T Get(const std::uint8_t* buffer, std::size_t offset)
{
    T value;
    std::memcpy(&value, buffer + offset, sizeof value);
    return value;
}

} // namespace

HeaderFaultReport FindHeaderFault(const ImageHeaderBuffer& decrypted, std::uint8_t layout, std::uint64_t imageSize)
{
    const std::uint8_t version = decrypted.data()[offsetof(Tessel::HeaderV4Layout, version)];
    if (version != layout)
        return {HeaderFault::Version, version};
    // A V3 header is judged by a fixed data offset; only for V4 are unit size and offset taken
    // from the decrypted bytes.
    std::uint64_t dataOffset = Tessel::V3_DATA_OFFSET;
    if (layout == Tessel::HEADER_FORMAT_V4) {
        const auto unitSize = Get<std::uint32_t>(decrypted.data(), offsetof(Tessel::HeaderV4Layout, unitSize));
        if (unitSize != Tessel::V4_UNIT_SIZE)
            return {HeaderFault::UnitSize, unitSize};
        dataOffset = Get<std::uint64_t>(decrypted.data(), offsetof(Tessel::HeaderV4Layout, dataOffset));
    }
    // An offset equal to the image size passes, as an empty data area. In a 4096-byte image 1024
    // passes, 1000 fails because 1000 % 512 is 488, and 4608 fails as past the end.
    if (dataOffset % SectorSize != 0 || dataOffset < Tessel::HEADER_SIZE || dataOffset > imageSize)
        return {HeaderFault::DataOffset, dataOffset};
    return {};
}

std::uint64_t ReadImageSize(const std::filesystem::path& image)
{
    Platform::SystemFile file(image, Platform::FileAccess::Read, Platform::FileShareRead,
                              Platform::FileDisposition::OpenExisting);
    if (!file)
        throw winapi_exception("Error opening image");
    std::uint64_t size = 0;
    if (!file.GetSize(size)) {
        // Saved before Close, which may change errno.
        const auto code = static_cast<std::uint32_t>(errno);
        file.Close();
        throw winapi_exception("Error opening image", code);
    }
    return size;
}

std::optional<HeaderFaultReport> CheckImageHeader(const std::filesystem::path& image, const std::uint8_t* password,
                                                  std::uint32_t passwordLength)
{
    ImageHeaderBuffer header = ReadImageHeader(image);
    const std::uint64_t size = ReadImageSize(image);
    Tessel::HeaderUnlockResult result{};
    const std::uint8_t layout = UnlockImageHeader(header, password, passwordLength, result);
    // The layout number is all that is needed from here on, so the unlock result is wiped before
    // either return.
    Base::SecureZeroObject(result);
    if (layout == 0)
        return std::nullopt;
    return FindHeaderFault(header, layout, size);
}
