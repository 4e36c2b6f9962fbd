#include "crypto/SecureHeap.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/SecureZero.h"
#include "platform/system/WinApiException.h"

namespace Tessel {

namespace {

constexpr std::uint32_t FREE_BIT = 1;

constexpr std::uint32_t Word(std::uint32_t size, bool free) { return size * 2 | (free ? FREE_BIT : 0); }

} // namespace

SecureHeap::SecureHeap()
{
    if (!region_.Commit(REGION_SIZE))
        throw winapi_exception("SecureHeap::SecureHeap: Unable to allocate memory");
    if (!region_.Lock()) {
        const auto code = static_cast<std::uint32_t>(errno);
        region_.Release();
        throw winapi_exception("SecureHeap::SecureHeap: Unable to lock memory", code);
    }
    base_ = static_cast<std::uint8_t*>(region_.data());
    // One free block over the whole region: 0x5001.
    WriteWord(0, Word(REGION_SIZE, true));
}

// The region zeroes itself before it is unlocked and unmapped.
SecureHeap::~SecureHeap() = default;

// Header words are not aligned: read and write them bytewise.
std::uint32_t SecureHeap::ReadWord(std::uint32_t offset) const noexcept
{
    std::uint32_t word;
    std::memcpy(&word, base_ + offset, sizeof word);
    return word;
}

void SecureHeap::WriteWord(std::uint32_t offset, std::uint32_t word) noexcept
{
    std::memcpy(base_ + offset, &word, sizeof word);
}

void* SecureHeap::Allocate(std::size_t n) noexcept
{
    if (n == 0)
        n = 1;
    if (n >= REGION_SIZE)
        return nullptr;
    const auto want = static_cast<std::uint32_t>(n);

    // First fit: the first free block whose payload is strictly larger than the request.
    for (std::uint32_t offset = 0; offset < REGION_SIZE;) {
        const std::uint32_t word = ReadWord(offset);
        const std::uint32_t size = word >> 1;
        if (size < HEADER_SIZE || size > REGION_SIZE - offset)
            return nullptr; // a broken chain is never walked past
        const std::uint32_t payload = size - HEADER_SIZE;
        if ((word & FREE_BIT) && payload > want) {
            if (payload - want <= SPLIT_SLACK) {
                // Too little left for a useful block: hand out the whole block.
                WriteWord(offset, Word(size, false));
            } else {
                // Split: [header | n bytes] allocated, then a free block of the rest.
                WriteWord(offset, Word(want + HEADER_SIZE, false));
                WriteWord(offset + HEADER_SIZE + want, Word(size - HEADER_SIZE - want, true));
            }
            return base_ + offset + HEADER_SIZE;
        }
        offset += size;
    }
    return nullptr;
}

void SecureHeap::Free(void* p) noexcept
{
    if (!Contains(p))
        return;
    const auto position = static_cast<std::uint32_t>(static_cast<std::uint8_t*>(p) - base_);
    if (position < HEADER_SIZE)
        return;
    const std::uint32_t target = position - HEADER_SIZE;

    // Only the payload of an allocated block is released: a pointer into the middle of a block,
    // or one freed twice, would otherwise be taken for a header and break the chain.
    std::uint32_t offset = 0;
    while (offset < target) {
        const std::uint32_t size = ReadWord(offset) >> 1;
        if (size < HEADER_SIZE || size > REGION_SIZE - offset)
            return;
        offset += size;
    }
    if (offset != target)
        return;
    const std::uint32_t word = ReadWord(offset);
    if (word & FREE_BIT)
        return;

    std::uint32_t size = word >> 1;
    Base::SecureZero(base_ + offset + HEADER_SIZE, size - HEADER_SIZE);

    // Merge forward with every free block right behind this one. The absorbed header words are
    // wiped too, so that the whole payload of a free block is zero.
    while (offset + size < REGION_SIZE) {
        const std::uint32_t next = offset + size;
        const std::uint32_t nextWord = ReadWord(next);
        const std::uint32_t nextSize = nextWord >> 1;
        if (!(nextWord & FREE_BIT) || nextSize < HEADER_SIZE || nextSize > REGION_SIZE - next)
            break;
        Base::SecureZero(base_ + next, HEADER_SIZE);
        size += nextSize;
    }
    WriteWord(offset, Word(size, true));
}

bool SecureHeap::Contains(const void* p) const noexcept
{
    // Compared as integers: relational comparison of unrelated pointers is unspecified.
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const auto start = reinterpret_cast<std::uintptr_t>(base_);
    return address >= start && address < start + REGION_SIZE;
}

std::vector<SecureHeap::Block> SecureHeap::Blocks() const
{
    std::vector<Block> blocks;
    for (std::uint32_t offset = 0; offset < REGION_SIZE;) {
        const std::uint32_t word = ReadWord(offset);
        const std::uint32_t size = word >> 1;
        blocks.push_back({offset, size, (word & FREE_BIT) != 0});
        if (size < HEADER_SIZE || size > REGION_SIZE - offset)
            break; // reported as it is, so that a check sees the broken chain
        offset += size;
    }
    return blocks;
}

SecureHeap& GetSecureHeap()
{
    // Initialised once, thread-safely; a construction that throws is tried again on the next call.
    static SecureHeap heap;
    return heap;
}

SecureBlock::SecureBlock(SecureHeap& heap, std::size_t n) noexcept
    : heap_(&heap), data_(static_cast<std::uint8_t*>(heap.Allocate(n))), size_(data_ != nullptr ? n : 0)
{
}

SecureBlock::SecureBlock(SecureBlock&& other) noexcept
    : heap_(std::exchange(other.heap_, nullptr)), data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0))
{
}

SecureBlock& SecureBlock::operator=(SecureBlock&& other) noexcept
{
    if (this != &other) {
        reset();
        heap_ = std::exchange(other.heap_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecureBlock::reset() noexcept
{
    if (data_ != nullptr)
        heap_->Free(data_);
    data_ = nullptr;
    size_ = 0;
}

} // namespace Tessel
