#include "manager/core/ImageCreation.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/statvfs.h>

#include "base/Endian.h"
#include "base/Wipe.h"
#include "crypto/Aes256.h"
#include "crypto/Aes256Ctr.h"
#include "crypto/ImageHeader.h"
#include "platform/system/SystemFile.h"
#include "platform/system/WinApiException.h"

namespace {

constexpr std::uint64_t FILL_START = 512;
constexpr std::uint64_t BLOCK = 16;

// The room left for an unprivileged writer on a statvfs'd file system.
std::uint64_t Available(const struct statvfs& info)
{
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

// Sets the file's length. With `reserve` its blocks are reserved, so that a full volume is found
// here rather than by a write; file systems without reservation are extended without it.
bool SetFileLength(Platform::SystemFile& file, std::uint64_t length, bool reserve)
{
    if (reserve) {
        if (::fallocate(file.Descriptor(), 0, 0, static_cast<off_t>(length)) == 0)
            return true;
        if (errno != EOPNOTSUPP && errno != ENOSYS)
            return false;
    }
    return file.SetSize(length);
}

// The file this creation made, removed again unless the creation ends normally (done or cancelled).
class CreatedFile {
public:
    explicit CreatedFile(const std::filesystem::path& path) : path_(path) {}
    ~CreatedFile()
    {
        if (!keep_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    void Keep() noexcept { keep_ = true; }

private:
    const std::filesystem::path& path_;
    bool keep_ = false;
};

} // namespace

std::optional<std::uint64_t> FreeSpaceFor(const std::filesystem::path& path)
{
    std::filesystem::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return std::nullopt;
    return Available(info);
}

void CreateImage(Tessel::IRandomGenerator& generator, const std::filesystem::path& path, std::uint64_t size,
                 std::int32_t cipherId, const std::uint8_t* password, std::uint32_t passwordLength, bool fillAll,
                 const CreateImageProgress& progress)
{
    // 1. The header, made and sealed before any file exists.
    std::uint8_t header[Tessel::HEADER_SIZE];
    const Base::WipeOnExit wipeHeader{header};
    if (cipherId < 0 || !Tessel::CreateHeaderV4(header, generator))
        throw std::invalid_argument("CreateImage: unable to create image header");
    Base::StoreLE(header + offsetof(Tessel::HeaderV4Layout, dataOffset), Tessel::V4_DATA_OFFSET, 8);
    Base::StoreLE(header + offsetof(Tessel::HeaderV4Layout, unitSize), Tessel::V4_UNIT_SIZE, 4);
    if (!Tessel::SealHeaderV4(header, password, passwordLength, static_cast<Tessel::CipherId>(cipherId)))
        throw std::invalid_argument("CreateImage: unable to create image header");

    // 2. The file, only when none of that name exists; from here on a failure removes it.
    Platform::SystemFile file(path, Platform::FileAccess::ReadWrite, Platform::FileShareNone,
                              Platform::FileDisposition::CreateNew);
    if (!file)
        throw winapi_exception("CreateImage: unable to create image file");
    CreatedFile created(path);
    ::posix_fadvise(file.Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // 3. Its length, when the file system has room for it. A full fill that cannot fit is refused
    // before anything is written; a quick format without room is extended unreserved, as its
    // caller was warned (a reservation that fails half-way would keep the blocks it took).
    const std::uint64_t fileLength = ImageFileLength(size);
    struct statvfs info {};
    const bool room = ::fstatvfs(file.Descriptor(), &info) != 0 || Available(info) >= fileLength;
    if (fillAll && !room)
        throw winapi_exception("CreateImage: unable to set file size", ENOSPC);
    if (!SetFileLength(file, fileLength, room))
        throw winapi_exception("CreateImage: unable to set file size");

    // 4, 5. The first window of the data written, with the sealed header at its start. Windows
    // are filled in memory and written with plain writes: a file system that cannot allocate then
    // fails a write, where a write through a mapping would fault.
    const std::uint64_t end = fillAll ? fileLength : 1024;
    const auto windowSize = static_cast<std::size_t>(std::min(CREATE_WINDOW_SIZE, end));
    const auto window = std::make_unique_for_overwrite<std::uint8_t[]>(windowSize);
    std::copy(header, header + sizeof header, window.get());

    // 6. The fill's key and counter, used for nothing else.
    Tessel::Aes256Context key;
    std::uint8_t counter[16];
    const Base::WipeOnExit wipeKey{key};
    const Base::WipeOnExit wipeCounter{counter};
    {
        std::uint8_t keyBytes[32];
        const Base::WipeOnExit wipeKeyBytes{keyBytes};
        if (!generator.Generate(keyBytes, sizeof keyBytes) || !generator.Generate(counter, sizeof counter))
            throw std::invalid_argument("CreateImage: unable to create image header");
        Tessel::SetKey(key, keyBytes);
    }

    // 7. The fill from 512 to e, a report after every 257 blocks; each window is written when it
    // is full, and on a cancel what was filled of it.
    std::uint64_t windowOffset = 0;
    std::uint64_t position = FILL_START;
    std::uint64_t sinceReport = 0;
    const auto writeWindow = [&] {
        if (!file.WriteAt(windowOffset, window.get(), static_cast<std::size_t>(position - windowOffset)))
            throw winapi_exception("CreateImage: unable to write image file");
    };
    bool cancelled = false;
    while (position < end) {
        const std::uint64_t windowEnd = std::min(windowOffset + windowSize, end);
        const std::uint64_t blocks =
            std::min((windowEnd - position) / BLOCK, std::uint64_t{CREATE_PROGRESS_BLOCKS} - sinceReport);
        // O_k <- E_K(CTR); CTR[0..7] <- CTR[0..7] + 1 (little-endian 64-bit, no carry into CTR[8..15])
        Tessel::Aes256CtrFill(key, counter, window.get() + (position - windowOffset), static_cast<std::size_t>(blocks));
        position += blocks * BLOCK;
        sinceReport += blocks;
        if (sinceReport == CREATE_PROGRESS_BLOCKS) {
            if (!progress(static_cast<double>(position) / static_cast<double>(end))) {
                cancelled = true;
                break;
            }
            sinceReport = 0;
        }
        if (position == windowEnd) {
            writeWindow();
            // Start writing the window back now, so that the disk works while the next one is
            // filled; the final flush then waits for little.
            ::sync_file_range(file.Descriptor(), static_cast<off_t>(windowOffset),
                              static_cast<off_t>(windowEnd - windowOffset), SYNC_FILE_RANGE_WRITE);
            windowOffset = position;
        }
    }
    if (position > windowOffset)
        writeWindow();

    // 8. A finished image is made durable before success is reported; a cancelled one is kept as
    // it is, for the caller to decide on.
    if (!cancelled && !file.Flush())
        throw winapi_exception("CreateImage: unable to write image file");
    created.Keep();
}
