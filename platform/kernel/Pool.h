// Pool memory: paged and non-paged allocations carrying a four-character tag. The host counts
// live allocations per tag, so that a test can check that nothing of a driver outlives it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kernel {

// NonPagedSecret holds keys and what they are made from: pages of their own, locked in memory
// (never written to swap), left out of core dumps, empty in a forked child, zeroed when freed.
// The pool refuses it where the pages cannot be locked (RLIMIT_MEMLOCK).
enum class PoolType { NonPaged, Paged, NonPagedSecret };

// Tags are four characters, the first in the lowest byte ("Quil" reads 'l','i','u','Q' as a number).
constexpr std::uint32_t PoolTag(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) | std::uint32_t(std::uint8_t(name[1])) << 8 |
           std::uint32_t(std::uint8_t(name[2])) << 16 | std::uint32_t(std::uint8_t(name[3])) << 24;
}

// Null when the pool refuses. Blocks of 4096 bytes or more are page-aligned, others 16-aligned.
void* ExAllocatePoolWithTag(PoolType type, std::size_t size, std::uint32_t tag);
void ExFreePoolWithTag(void* block, std::uint32_t tag);

std::size_t PoolLiveCount(std::uint32_t tag);
std::size_t PoolLiveBytes(std::uint32_t tag);

// Test hook, asked before every allocation: true refuses it. Null removes the hook.
using PoolFailurePredicate = bool (*)(std::size_t size, std::uint32_t tag, void* context);
void SetPoolFailurePredicate(PoolFailurePredicate predicate, void* context);

} // namespace Kernel
