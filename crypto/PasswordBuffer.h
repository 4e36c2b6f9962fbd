// The password bytes P of one operation, held in SecureHeap memory: the SHA-256 digest of the
// key files' leading bytes (when there are key files), followed by the typed password in the
// ANSI code page, without a terminator.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

#include "crypto/KeyFiles.h"
#include "crypto/SecureHeap.h"

namespace Tessel {

class PasswordBuffer {
public:
    // Builds P from the key-file list and password[0..passwordLength) in the process-wide heap.
    // Throws std::bad_alloc when the heap has no room, and what HashKeyFiles throws; the block is
    // released (and so zeroed) before any exception leaves.
    PasswordBuffer(const std::vector<std::filesystem::path>& keyFiles, const void* password,
                   std::uint32_t passwordLength);
    // The same in a given heap.
    PasswordBuffer(SecureHeap& heap, const std::vector<std::filesystem::path>& keyFiles, const void* password,
                   std::uint32_t passwordLength);
    // Releases the block to the heap, which zeroes it.
    ~PasswordBuffer() = default;

    PasswordBuffer(const PasswordBuffer&) = delete;
    PasswordBuffer& operator=(const PasswordBuffer&) = delete;

    const std::uint8_t* data() const noexcept { return block_.data(); }
    std::uint32_t length() const noexcept { return length_; }

private:
    SecureBlock block_;
    std::uint32_t length_ = 0;
};

} // namespace Tessel
