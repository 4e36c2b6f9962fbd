/*
 * Cuts one anonymous mapping into equal page-aligned buffers and lends them out through a free
 * list under a mutex. Create comes before any Take, Give wakes one waiter, and Close ends the
 * waiting before Destroy wipes and unmaps.
 */
#include "platform/kernel/TransferBuffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include "base/SecureZero.h"

namespace Kernel {

bool TransferBuffers::Create(std::size_t count, std::size_t size)
{
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 5000 becomes 8192, so buffer i starts on a page boundary at i * 8192.
    size_ = (size + page - 1) / page * page;
    mappingSize_ = size_ * count;
    void* mapping = ::mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        mappingSize_ = 0;
        return false;
    }
    mapping_ = mapping;
    ::madvise(mapping_, mappingSize_, MADV_DONTDUMP);
    ::madvise(mapping_, mappingSize_, MADV_WIPEONFORK);
    // Sized before the loop takes addresses: the free list points into this vector, and growing it
    // later would leave those pointers dangling.
    buffers_.resize(count);
    free_.clear();
    closed_ = false;
    for (std::size_t i = 0; i < count; ++i) {
        buffers_[i] = {static_cast<std::uint8_t*>(mapping_) + i * size_, 0, i};
        free_.push_back(&buffers_[i]);
    }
    return true;
}

void TransferBuffers::Destroy()
{
    if (!mapping_)
        return;
    // Wipes only up to the recorded mark, so a taker has to report what it wrote through NoteUsed.
    for (Buffer& buffer : buffers_)
        Base::SecureZero(buffer.data, buffer.used);
    ::munmap(mapping_, mappingSize_);
    mapping_ = nullptr;
    mappingSize_ = 0;
    buffers_.clear();
    free_.clear();
}

TransferBuffers::Buffer* TransferBuffers::Take()
{
    std::unique_lock guard(lock_);
    freed_.wait(guard, [this] { return closed_ || !free_.empty(); });
    // Tested before the list, so after Close the answer is null even when buffers are free.
    if (closed_)
        return nullptr;
    // The buffer given back last goes out first, which tends to reuse pages already in memory.
    Buffer* buffer = free_.back();
    free_.pop_back();
    return buffer;
}

void TransferBuffers::Give(Buffer* buffer)
{
    {
        std::lock_guard guard(lock_);
        free_.push_back(buffer);
    }
    freed_.notify_one();
}

void TransferBuffers::Close()
{
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    freed_.notify_all();
}

} // namespace Kernel
