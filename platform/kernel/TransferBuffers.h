// A fixed set of transfer buffers for one disk file: one anonymous private mapping, taken when the
// disk's file is served and unmapped when it goes, so that memory does not grow with what is
// copied and returns to the system with the disk. The buffers carry plaintext: they are left out
// of core dumps, read as zeros in a forked child, and wiped before they are unmapped (as far as
// each was ever used, so that untouched pages are not faulted in for it).
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Kernel {

class TransferBuffers {
public:
    // A taken buffer belongs to its taker until it is given back; only the taker touches used.
    struct Buffer {
        std::uint8_t* data;
        std::size_t used; // high-water mark of the bytes that ever held data
        std::size_t index;
    };

    TransferBuffers() = default;
    ~TransferBuffers() { Destroy(); }
    TransferBuffers(const TransferBuffers&) = delete;
    TransferBuffers& operator=(const TransferBuffers&) = delete;

    // count buffers of size bytes each (rounded up to pages, page-aligned); false without memory.
    bool Create(std::size_t count, std::size_t size);
    // Wipes what was used and unmaps. Every buffer must be back.
    void Destroy();

    // A free buffer, waiting while all are in use; null once Close was called.
    Buffer* Take();
    void Give(Buffer* buffer);
    // Wakes every Take that waits and makes later ones answer null.
    void Close();

    static void NoteUsed(Buffer* buffer, std::size_t bytes)
    {
        if (bytes > buffer->used)
            buffer->used = bytes;
    }

    std::size_t Size() const { return size_; }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    std::vector<Buffer> buffers_; // set by Create before threads start, read-only until Destroy
    std::vector<Buffer*> free_;   // guarded by lock_
    bool closed_ = false;         // guarded by lock_
    // Set by Create before threads start, read-only until Destroy.
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    std::size_t size_ = 0;
};

} // namespace Kernel
