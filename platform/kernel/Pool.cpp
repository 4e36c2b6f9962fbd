#include "platform/kernel/Pool.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace Kernel {

namespace {

struct Block {
    std::size_t size;
    std::uint32_t tag;
};

struct TagCount {
    std::size_t count = 0;
    std::size_t bytes = 0;
};

struct PoolState {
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

} // namespace

void* ExAllocatePoolWithTag(PoolType, std::size_t size, std::uint32_t tag)
{
    PoolState& state = State();
    {
        std::lock_guard guard(state.lock);
        if (state.failure && state.failure(size, tag, state.failureContext))
            return nullptr;
    }
    const std::size_t alignment = size >= 4096 ? 4096 : 16;
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    void* block = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (!block)
        return nullptr;
    std::lock_guard guard(state.lock);
    state.blocks.emplace(block, Block{size, tag});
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
    {
        std::lock_guard guard(state.lock);
        auto found = state.blocks.find(block);
        if (found == state.blocks.end() || found->second.tag != tag) {
            std::fprintf(stderr, "kernel: pool block %p freed with a wrong tag or twice\n", block);
            std::abort();
        }
        TagCount& count = state.tags[tag];
        --count.count;
        count.bytes -= found->second.size;
        state.blocks.erase(found);
    }
    std::free(block);
}

std::size_t PoolLiveCount(std::uint32_t tag)
{
    PoolState& state = State();
    std::lock_guard guard(state.lock);
    auto found = state.tags.find(tag);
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
    state.failure = predicate;
    state.failureContext = context;
}

} // namespace Kernel
