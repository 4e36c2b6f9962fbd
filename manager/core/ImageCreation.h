// Creation of a new image file: a sealed V4 header, a block of fill, and a data area that is
// either filled with AES-256 counter-mode output under a throw-away key (normal creation) or left
// as the file system provides a newly extended file (quick format). No file system is written.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>

#include "crypto/IRandomGenerator.h"

// Called on the creating thread with the fraction done (0..1); returning false stops the fill.
using CreateImageProgress = std::function<bool(double)>;

inline constexpr std::uint64_t CREATE_WINDOW_SIZE = 0x400000; // 4 MiB views of the file
inline constexpr std::uint32_t CREATE_PROGRESS_BLOCKS = 257;  // blocks of 16 bytes between reports

// The length of the file made for a data area of `size` bytes: size rounded down to a multiple
// of 512, plus the header and the block after it.
constexpr std::uint64_t ImageFileLength(std::uint64_t size) { return size - size % 512 + 1024; }

// Makes the image at `path`, which must not exist. Raises winapi_exception "CreateImage: unable
// to create image file", "CreateImage: unable to set file size", "CreateImage: unable to create
// file mapping" or "CreateImage: unable to write image file" with the system error; a header that
// cannot be made (generator failure, a cipher other than 1 or 2) raises std::invalid_argument
// "CreateImage: unable to create image header" before any file exists. A cancel returns normally
// and leaves the file with what was written so far. On success the file is on disk (fsync).
void CreateImage(Tessel::IRandomGenerator& generator, const std::filesystem::path& path, std::uint64_t size,
                 std::int32_t cipherId, const std::uint8_t* password, std::uint32_t passwordLength, bool fillAll,
                 const CreateImageProgress& progress);
