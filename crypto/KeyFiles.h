// Key files: the leading bytes of each file in a list, absorbed in list order into one SHA-256
// context, with nothing between the files.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "crypto/Sha256.h"

namespace Tessel {

// At most this many bytes are read from the start of each key file.
inline constexpr std::uint32_t KEYFILE_BYTES_LIMIT = 4096;

// Feeds the first min(size, limit) bytes (limit at most KEYFILE_BYTES_LIMIT) of every file to ctx
// (already begun), in list order, leaving each file's access and modification times as they were.
// The bytes are read, not mapped: a file cut short meanwhile gives the bytes it still had. Throws on the first file
// that fails: winapi_exception "Unable to open keyfile" with errno when it cannot be opened (EBUSY when this system
// holds it without sharing), std::logic_error "Unable to add keyfile" when nothing could be read from it (an empty file
// included).
void HashKeyFiles(const std::vector<std::filesystem::path>& keyFiles, Sha256Context& ctx, std::uint32_t limit);

} // namespace Tessel
