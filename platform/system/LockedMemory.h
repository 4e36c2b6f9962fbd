// Memory kept out of swap: a private anonymous mapping locked with mlock, left out of core dumps
// and zeroed in the child of a fork. Releasing it zeroes the whole range before unlocking and
// unmapping it.
#pragma once
#include <cstddef>

namespace Platform {

class LockedMemory {
public:
    LockedMemory() noexcept = default;
    ~LockedMemory();

    LockedMemory(LockedMemory&& other) noexcept;
    LockedMemory& operator=(LockedMemory&& other) noexcept;
    LockedMemory(const LockedMemory&) = delete;
    LockedMemory& operator=(const LockedMemory&) = delete;

    // Maps size bytes of fresh, zeroed, page-aligned read-write memory; false with errno on
    // failure. Any region held before is released first.
    bool Commit(std::size_t size) noexcept;
    // Locks the committed range in physical memory; false with errno on failure (for example
    // ENOMEM or EPERM when RLIMIT_MEMLOCK is too small).
    bool Lock() noexcept;
    // Zeroes, unlocks and unmaps the region; errno is left as it was.
    void Release() noexcept;

    void* data() const noexcept { return base_; }
    std::size_t size() const noexcept { return size_; }
    bool IsLocked() const noexcept { return locked_; }

private:
    void* base_ = nullptr;
    std::size_t size_ = 0;
    bool locked_ = false;
};

} // namespace Platform
