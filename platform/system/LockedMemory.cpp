#include "platform/system/LockedMemory.h"

#include <cerrno>
#include <sys/mman.h>
#include <utility>

#include "base/SecureZero.h"

namespace Platform {

LockedMemory::~LockedMemory() { Release(); }

LockedMemory::LockedMemory(LockedMemory&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), size_(std::exchange(other.size_, 0)),
      locked_(std::exchange(other.locked_, false))
{
}

LockedMemory& LockedMemory::operator=(LockedMemory&& other) noexcept
{
    if (this != &other) {
        Release();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

bool LockedMemory::Commit(std::size_t size) noexcept
{
    Release();
    if (size == 0) {
        errno = EINVAL;
        return false;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    // Secrets have no place in a core dump nor in a child process (the child of a fork finds
    // the range zeroed); a kernel that cannot exclude them is no reason to fail.
    const int saved = errno;
    ::madvise(p, size, MADV_DONTDUMP);
    ::madvise(p, size, MADV_WIPEONFORK);
    errno = saved;
    base_ = p;
    size_ = size;
    return true;
}

bool LockedMemory::Lock() noexcept
{
    if (base_ == nullptr) {
        errno = EINVAL;
        return false;
    }
    if (!locked_) {
        if (::mlock(base_, size_) != 0)
            return false;
        locked_ = true;
    }
    return true;
}

void LockedMemory::Release() noexcept
{
    if (base_ == nullptr)
        return;
    const int saved = errno;
    Base::SecureZero(base_, size_);
    if (locked_)
        ::munlock(base_, size_);
    ::munmap(base_, size_);
    errno = saved;
    base_ = nullptr;
    size_ = 0;
    locked_ = false;
}

} // namespace Platform
