/*
 * Serves tagged allocations from the heap, or for secrets from locked pages of their own, and
 * keeps a table of live blocks with totals per tag. An allocation asks the failure hook, obtains
 * its memory, then records the block. A free finds that record first, because it alone tells which
 * of the two ways the memory must go back. One mutex guards the table, the totals and the hook,
 * and it is not held while memory is obtained or returned.
 */
#include "platform/kernel/Pool.h"
#include "platform/kernel/ServiceLog.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "base/SecureZero.h"

namespace Kernel {

namespace {

struct Block {
    std::size_t size;
    std::uint32_t tag;
    std::size_t mapped; // the pages of a secret block, 0 for the heap
};

struct TagCount {
    std::size_t count = 0;
    std::size_t bytes = 0;
};

struct PoolState {
    // Every field below is guarded by lock.
    std::mutex lock;
    std::unordered_map<void*, Block> blocks;
    std::unordered_map<std::uint32_t, TagCount> tags;
    PoolFailurePredicate failure = nullptr;
    void* failureContext = nullptr;
};

PoolState& State()
{
    static PoolState* state = new PoolState; // lives to the end: threads may free late
    return *state;
}

// Pages of their own for a secret block: locked, out of core dumps, wiped in a forked child.
void* MapSecret(std::size_t size, std::size_t& mapped)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    mapped = (size == 0 ? 1 : size + page - 1) / page * page;
    void* block = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED)
        return nullptr;
    if (::mlock(block, mapped) != 0) {
        ::munmap(block, mapped);
        return nullptr;
    }
    // Advice an older kernel does not know leaves the block locked all the same.
    ::madvise(block, mapped, MADV_DONTDUMP);
    ::madvise(block, mapped, MADV_WIPEONFORK);
    return block;
}

void UnmapSecret(void* block, std::size_t mapped)
{
    // Wiped while the pages are still locked: after munlock they could reach swap with the secret
    // in them.
    Base::SecureZero(block, mapped);
    ::munlock(block, mapped);
    ::munmap(block, mapped);
}

} // namespace

void* ExAllocatePoolWithTag(PoolType type, std::size_t size, std::uint32_t tag)
{
    PoolState& state = State();
    {
        std::lock_guard guard(state.lock);
        // The hook runs with the lock held, so it must not allocate, free or ask for counts
        // itself: the mutex is not recursive.
        if (state.failure && state.failure(size, tag, state.failureContext))
            return nullptr;
    }
    std::size_t mapped = 0;
    void* block = nullptr;
    if (type == PoolType::NonPagedSecret) {
        block = MapSecret(size, mapped);
    } else {
        const std::size_t alignment = size >= 4096 ? 4096 : 16;
        // aligned_alloc wants a multiple of the alignment: 100 bytes become 112, 5000 become 8192,
        // and a request for 0 still gets 16.
        const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
        block = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    }
    if (!block)
        return nullptr;
    std::lock_guard guard(state.lock);
    // The size as asked for is recorded, not the rounded one, so the free subtracts exactly what
    // was added here.
    state.blocks.emplace(block, Block{size, tag, mapped});
    TagCount& count = state.tags[tag];
    ++count.count;
    count.bytes += size;
    return block;
}

void ExFreePoolWithTag(void* block, std::uint32_t tag)
{
    if (!block)
        return;
    PoolState& state = State();
    std::size_t mapped = 0;
    {
        std::lock_guard guard(state.lock);
        auto found = state.blocks.find(block);
        // Checked before any count or memory changes. The caller's tag must match the one given at
        // allocation.
        if (found == state.blocks.end() || found->second.tag != tag) {
            LogMessage(LogLevel::Error, "kernel: pool block %p freed with a wrong tag or twice", block);
            std::abort();
        }
        TagCount& count = state.tags[tag];
        --count.count;
        count.bytes -= found->second.size;
        mapped = found->second.mapped;
        // The record goes before the memory does. Once freed, the address may be handed to another
        // thread at once, and its emplace would not replace a record still standing here.
        state.blocks.erase(found);
    }
    if (mapped)
        UnmapSecret(block, mapped);
    else
        std::free(block);
}

std::size_t PoolLiveCount(std::uint32_t tag)
{
    PoolState& state = State();
    std::lock_guard guard(state.lock);
    auto found = state.tags.find(tag);
    // Looked up with find, so that asking about an unknown tag adds no entry.
    return found == state.tags.end() ? 0 : found->second.count;
}

std::size_t PoolLiveBytes(std::uint32_t tag)
{
    PoolState& state = State();
    std::lock_guard guard(state.lock);
    auto found = state.tags.find(tag);
    return found == state.tags.end() ? 0 : found->second.bytes;
}

void SetPoolFailurePredicate(PoolFailurePredicate predicate, void* context)
{
    PoolState& state = State();
    std::lock_guard guard(state.lock);
    // Both change under one lock, so an allocation cannot call the new predicate with the old
    // context.
    state.failure = predicate;
    state.failureContext = context;
}

} // namespace Kernel
