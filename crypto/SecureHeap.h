// The manager's locked heap for secrets: a 10240-byte region, locked in memory, carved into
// blocks first fit. Each block is a 4-byte header word (size * 2 | free bit, size including the
// word) followed by its payload; payloads have exactly the requested size, so nothing is aligned.
// Released payloads are zeroed. Allocate and Free take no lock: one thread (the user-interface
// thread) allocates and frees; others may only read blocks handed to them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/system/LockedMemory.h"

namespace Tessel {

class SecureHeap {
public:
    static constexpr std::uint32_t REGION_SIZE = 10240;
    static constexpr std::uint32_t HEADER_SIZE = 4;
    // A free block whose payload exceeds a request by at most this much is handed out whole.
    static constexpr std::uint32_t SPLIT_SLACK = 12;

    // Commits and locks the region; throws winapi_exception ("SecureHeap::SecureHeap: Unable to
    // allocate memory" / "... Unable to lock memory") with errno on failure.
    SecureHeap();
    // Zeroes, unlocks and unmaps the region.
    ~SecureHeap();
    SecureHeap(const SecureHeap&) = delete;
    SecureHeap& operator=(const SecureHeap&) = delete;

    // n usable bytes (0 counts as 1), zero-filled; null when no free block is large enough.
    void* Allocate(std::size_t n) noexcept;
    // Zeroes the block's payload and marks it free, merging it with the free blocks behind it.
    // Pointers that are not the payload of an allocated block of this heap are ignored.
    void Free(void* p) noexcept;

    bool Contains(const void* p) const noexcept;

    // Read-only walk over the blocks, for tests and checks.
    struct Block {
        std::uint32_t offset; // of the header word from the start of the region
        std::uint32_t size;   // header word included
        bool free;
    };
    std::vector<Block> Blocks() const;
    const std::uint8_t* base() const noexcept { return base_; }
    std::uint32_t size() const noexcept { return REGION_SIZE; }

private:
    std::uint32_t ReadWord(std::uint32_t offset) const noexcept;
    void WriteWord(std::uint32_t offset, std::uint32_t word) noexcept;

    Platform::LockedMemory region_;
    std::uint8_t* base_ = nullptr;
};

// The process-wide heap, created on the first call (exactly once, whatever the threads) and
// released at process end. Throws as the construction does.
SecureHeap& GetSecureHeap();

// An owning handle of one SecureHeap block: the block is freed (and so zeroed) when the handle
// goes, on every path.
class SecureBlock {
public:
    SecureBlock() noexcept = default;
    // Allocates n bytes from heap; the handle is empty (null data) when the heap has no room.
    SecureBlock(SecureHeap& heap, std::size_t n) noexcept;
    ~SecureBlock() { reset(); }

    SecureBlock(SecureBlock&& other) noexcept;
    SecureBlock& operator=(SecureBlock&& other) noexcept;
    SecureBlock(const SecureBlock&) = delete;
    SecureBlock& operator=(const SecureBlock&) = delete;

    std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; } // as requested
    explicit operator bool() const noexcept { return data_ != nullptr; }
    void reset() noexcept;

private:
    SecureHeap* heap_ = nullptr;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace Tessel
