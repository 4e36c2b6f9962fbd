#include "crypto/KeyFiles.h"

#include <algorithm>
#include <stdexcept>

#include "base/Wipe.h"
#include "platform/system/SystemFile.h"
#include "platform/system/WinApiException.h"

namespace Tessel {

namespace {

// Absorbs the leading bytes of one open key file; false when nothing could be fed. The bytes
// are read into a buffer rather than through a mapping: a file cut short while it is read then
// gives fewer bytes instead of a fault. The buffer is wiped on every path.
bool HashOneFile(Platform::SystemFile& file, Sha256Context& ctx, std::uint32_t limit)
{
    Platform::FileTimes times;
    if (!file.GetTimes(times))
        return false;

    Base::Wiped<std::uint8_t[KEYFILE_BYTES_LIMIT]> buffer;
    bool fed = false;
    std::uint64_t size = 0;
    if (file.GetSize(size)) {
        // The full 64-bit size is compared: a file of limit bytes or more always gives limit. An
        // empty file contributes nothing.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({size, limit, KEYFILE_BYTES_LIMIT}));
        std::size_t done = 0;
        if (n > 0 && file.ReadAt(0, buffer.value, n, done) && done > 0) {
            Update(ctx, buffer.value, static_cast<std::uint32_t>(done));
            fed = true;
        }
    }
    // Reading may have moved the access time: put the times back. Failing to (a file of another
    // owner) does not make the key file unusable.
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
