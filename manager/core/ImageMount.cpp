#include "manager/core/ImageMount.h"

#include <cerrno>

#include "crypto/ImageHeader.h"
#include "platform/system/SystemFile.h"
#include "platform/system/WinApiException.h"

ImageHeaderBuffer ReadImageHeader(const std::filesystem::path& image)
{
    ImageHeaderBuffer header;
    Platform::SystemFile file(image, Platform::FileAccess::Read, Platform::FileShareRead,
                              Platform::FileDisposition::OpenExisting);
    if (!file)
        throw winapi_exception("Error opening image");
    std::size_t done = 0;
    if (!file.ReadAt(0, header.data(), header.size(), done)) {
        const auto code = static_cast<std::uint32_t>(errno);
        file.Close();
        throw winapi_exception("Error reading disk header", code);
    }
    return header;
}

bool CheckImagePassword(const std::filesystem::path& image, const std::uint8_t* password, std::uint32_t passwordLength)
{
    ImageHeaderBuffer header = ReadImageHeader(image);
    Tessel::HeaderUnlockResult result{};
    const bool opened = Tessel::UnlockHeader(header.data(), password, passwordLength, result);
    Tessel::SecureZeroObject(result);
    return opened;
}
