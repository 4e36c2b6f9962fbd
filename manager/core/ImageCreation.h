// Creation of a new image file: a sealed V4 header, a block of fill, and a data area that is
// either filled with AES-256 counter-mode output under a throw-away key (normal creation) or left
// as the file system provides a newly extended file (quick format). No file system is written.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "crypto/IRandomGenerator.h"

// Called on the creating thread with the fraction done (0..1); returning false stops the fill.
using CreateImageProgress = std::function<bool(double)>;

inline constexpr std::uint64_t CREATE_WINDOW_SIZE = 0x400000; // 4 MiB written at a time
inline constexpr std::uint32_t CREATE_PROGRESS_BLOCKS = 257;  // blocks of 16 bytes between reports

// The length of the file made for a data area of `size` bytes: size rounded down to a multiple
// of 512, plus the header and the block after it.
constexpr std::uint64_t ImageFileLength(std::uint64_t size) { return size - size % 512 + 1024; }

// The bytes that an unprivileged writer may still take on the file system that would hold a new
// file at `path` (its folder's), or nothing when that cannot be told.
std::optional<std::uint64_t> FreeSpaceFor(const std::filesystem::path& path);

// Makes the image at `path`, which must not exist. Raises winapi_exception "CreateImage: unable
// to create image file", "CreateImage: unable to set file size" (ENOSPC as well when a full fill
// would not fit in the file system's free space, checked before anything is written) or
// "CreateImage: unable to write image file" with the system error; a header that cannot be made
// (generator failure, a cipher other than 1 or 2) raises std::invalid_argument "CreateImage:
// unable to create image header" before any file exists. Every failure after the file was made
// removes it again (only this creation's file: an existing one is refused untouched). A quick
// format on a file system with less room than the file is extended without reserving its blocks,
// so it may fill the file system later; the caller warns. The data is written with plain writes,
// so a file system that runs out of room fails a write instead of faulting. A cancel returns
// normally and leaves the file with what was written so far. On success the file is on disk (fsync).
void CreateImage(Tessel::IRandomGenerator& generator, const std::filesystem::path& path, std::uint64_t size,
                 std::int32_t cipherId, const std::uint8_t* password, std::uint32_t passwordLength, bool fillAll,
                 const CreateImageProgress& progress);
