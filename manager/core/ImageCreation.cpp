#include "manager/core/ImageCreation.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>

#include "crypto/Aes256.h"
#include "crypto/Aes256Ctr.h"
#include "crypto/ImageHeader.h"
#include "crypto/SecureZero.h"
#include "platform/system/FileView.h"
#include "platform/system/SystemFile.h"
#include "platform/system/WinApiException.h"

namespace {

constexpr std::uint64_t FILL_START = 512;
constexpr std::uint64_t BLOCK = 16;

// Wipes a secret when the scope ends, on every path.
template <class T>
struct WipeOnExit {
    T& object;
    ~WipeOnExit() { Tessel::SecureZeroObject(object); }
};

void StoreLittleEndian(std::uint8_t* out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reserves the file's blocks so that a full volume is found here rather than as a fault when
// the views are written; file systems without reservation are extended without it.
bool SetFileLength(Platform::SystemFile& file, std::uint64_t length)
{
    if (::fallocate(file.Descriptor(), 0, 0, static_cast<off_t>(length)) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    return file.SetSize(length);
}

Platform::FileView MapWindow(const Platform::SystemFile& file, std::uint64_t offset, std::uint64_t fileLength)
{
    const auto length = static_cast<std::size_t>(std::min(CREATE_WINDOW_SIZE, fileLength - offset));
    Platform::FileView view(file, offset, length, Platform::FileView::Mode::ReadWrite);
    if (!view)
        throw winapi_exception("CreateImage: unable to create file mapping");
#ifdef MADV_POPULATE_WRITE
    // One call maps the whole window instead of a page fault per 4 KiB page.
    ::madvise(view.data(), view.size(), MADV_POPULATE_WRITE);
#endif
    return view;
}

} // namespace

void CreateImage(Tessel::IRandomGenerator& generator, const std::filesystem::path& path, std::uint64_t size,
                 std::int32_t cipherId, const std::uint8_t* password, std::uint32_t passwordLength, bool fillAll,
                 const CreateImageProgress& progress)
{
    // 1. The header, made and sealed before any file exists.
    std::uint8_t header[Tessel::HEADER_SIZE];
    WipeOnExit<decltype(header)> wipeHeader{header};
    if (cipherId < 0 || !Tessel::CreateHeaderV4(header, generator))
        throw std::invalid_argument("CreateImage: unable to create image header");
    StoreLittleEndian(header + offsetof(Tessel::HeaderV4Layout, dataOffset), Tessel::V4_DATA_OFFSET, 8);
    StoreLittleEndian(header + offsetof(Tessel::HeaderV4Layout, unitSize), Tessel::V4_UNIT_SIZE, 4);
    if (!Tessel::SealHeaderV4(header, password, passwordLength, static_cast<Tessel::CipherId>(cipherId)))
        throw std::invalid_argument("CreateImage: unable to create image header");

    // 2. The file, only when none of that name exists.
    Platform::SystemFile file(path, Platform::FileAccess::ReadWrite, Platform::FileShareNone,
                              Platform::FileDisposition::CreateNew);
    if (!file)
        throw winapi_exception("CreateImage: unable to create image file");
    ::posix_fadvise(file.Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // 3. Its length.
    const std::uint64_t fileLength = ImageFileLength(size);
    if (!SetFileLength(file, fileLength))
        throw winapi_exception("CreateImage: unable to set file size");

    // 4, 5. The first window, with the sealed header at its start.
    std::uint64_t windowOffset = 0;
    Platform::FileView view = MapWindow(file, windowOffset, fileLength);
    std::copy(header, header + sizeof header, view.data());

    // 6. The fill's key and counter, used for nothing else.
    Tessel::Aes256Context key;
    std::uint8_t counter[16];
    WipeOnExit<Tessel::Aes256Context> wipeKey{key};
    WipeOnExit<decltype(counter)> wipeCounter{counter};
    {
        std::uint8_t keyBytes[32];
        WipeOnExit<decltype(keyBytes)> wipeKeyBytes{keyBytes};
        if (!generator.Generate(keyBytes, sizeof keyBytes) || !generator.Generate(counter, sizeof counter))
            throw std::invalid_argument("CreateImage: unable to create image header");
        Tessel::SetKey(key, keyBytes);
    }

    // 7. The fill from 512 to e, a report after every 257 blocks, one window mapped at a time.
    const std::uint64_t end = fillAll ? fileLength : 1024;
    std::uint64_t position = FILL_START;
    std::uint64_t sinceReport = 0;
    while (position < end) {
        const std::uint64_t windowEnd = windowOffset + view.size();
        const std::uint64_t blocks = std::min({(end - position) / BLOCK, (windowEnd - position) / BLOCK,
                                               CREATE_PROGRESS_BLOCKS - sinceReport});
        // O_k <- E_K(CTR); CTR[0..7] <- CTR[0..7] + 1 (little-endian 64-bit, no carry into CTR[8..15])
        Tessel::Aes256CtrFill(key, counter, view.data() + (position - windowOffset), static_cast<std::size_t>(blocks));
        position += blocks * BLOCK;
        sinceReport += blocks;
        if (sinceReport == CREATE_PROGRESS_BLOCKS) {
            if (!progress(static_cast<double>(position) / static_cast<double>(end)))
                break;
            sinceReport = 0;
        }
        if (position == windowEnd && position < end) {
            view = Platform::FileView();
            // Start writing the finished window back now, so that the disk works while the next
            // one is filled; the final flush then waits for little.
            ::sync_file_range(file.Descriptor(), static_cast<off_t>(windowOffset), static_cast<off_t>(windowEnd - windowOffset),
                              SYNC_FILE_RANGE_WRITE);
            windowOffset = position;
            view = MapWindow(file, windowOffset, fileLength);
        }
    }

    // 8. Release everything; a finished image is made durable before success is reported.
    view = Platform::FileView();
    if (position >= end && !file.Flush())
        throw winapi_exception("CreateImage: unable to write image file");
}
