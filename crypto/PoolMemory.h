// Where the crypto core's driver-side work buffers (key schedules, decrypted headers) come from.
// The driver installs its pool for secrets (tagged, locked, left out of core dumps); elsewhere
// plain non-throwing heap memory is used.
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
