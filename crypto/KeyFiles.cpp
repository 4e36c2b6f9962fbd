#include "crypto/KeyFiles.h"

#include <algorithm>
#include <stdexcept>

#include "platform/system/FileView.h"
#include "platform/system/SystemFile.h"
#include "platform/system/WinApiException.h"

namespace Tessel {

namespace {

// Absorbs the leading bytes of one open key file; false when nothing could be fed.
bool HashOneFile(Platform::SystemFile& file, Sha256Context& ctx, std::uint32_t limit)
{
    Platform::FileTimes times;
    if (!file.GetTimes(times))
        return false;

    bool fed = false;
    std::uint64_t size = 0;
    if (file.GetSize(size)) {
        // The full 64-bit size is compared: a file of limit bytes or more always gives limit.
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, limit));
        // An empty file cannot be mapped and so contributes nothing.
        Platform::FileView view(file, 0, n, Platform::FileView::Mode::ReadOnly);
        if (view) {
            Update(ctx, view.data(), n);
            fed = true;
        }
    }
    // Reading through the mapping may have moved the access time: put the times back. Failing
    // to (a file of another owner) does not make the key file unusable.
    file.SetTimes(times);
    return fed;
}

} // namespace

void HashKeyFiles(const std::vector<std::filesystem::path>& keyFiles, Sha256Context& ctx, std::uint32_t limit)
{
    for (const std::filesystem::path& path : keyFiles) {
        Platform::SystemFile file(path, Platform::FileAccess::Read, Platform::FileShareRead,
                                  Platform::FileDisposition::OpenExisting);
        if (!file)
            throw winapi_exception("Unable to open keyfile");
        const bool fed = HashOneFile(file, ctx, limit);
        file.Close();
        if (!fed)
            throw std::logic_error("Unable to add keyfile");
    }
}

} // namespace Tessel
