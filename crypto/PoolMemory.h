// Where the crypto core's driver-side work buffers come from. The driver installs its pageable
// pool (tagged allocations); elsewhere plain non-throwing heap memory is used.
#pragma once
#include <cstddef>

namespace Tessel {

struct PoolAllocator {
    void* (*allocate)(std::size_t size); // null when the pool is exhausted
    void (*release)(void* block);
};

void SetPoolAllocator(const PoolAllocator& allocator);
void* PoolAllocate(std::size_t size);
void PoolRelease(void* block);

} // namespace Tessel
