/*
 * Routes pool requests through two replaceable function pointers, which start out on the
 * non-throwing heap.
 */
#include "crypto/PoolMemory.h"

#include <atomic>
#include <new>

namespace Tessel {

namespace {

void* HeapAllocate(std::size_t size) { return ::operator new(size, std::nothrow); }
void HeapRelease(void* block) { ::operator delete(block); }

std::atomic<void* (*)(std::size_t)> g_allocate{&HeapAllocate};
std::atomic<void (*)(void*)> g_release{&HeapRelease};

} // namespace

// Install before the first PoolAllocate: blocks carry no record of their allocator, and the pair
// is stored in two steps.
void SetPoolAllocator(const PoolAllocator& allocator)
{
    g_allocate.store(allocator.allocate);
    g_release.store(allocator.release);
}

void* PoolAllocate(std::size_t size) { return g_allocate.load()(size); }

void PoolRelease(void* block)
{
    // An installed release function never receives null.
    if (block)
        g_release.load()(block);
}

} // namespace Tessel
