#include "platform/kernel/TransferBuffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include "base/SecureZero.h"

namespace Kernel {

bool TransferBuffers::Create(std::size_t count, std::size_t size)
{
    const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
    m_size = (size + page - 1) / page * page;
    m_mappingSize = m_size * count;
    void* mapping = ::mmap(nullptr, m_mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        m_mappingSize = 0;
        return false;
    }
    m_mapping = mapping;
    ::madvise(m_mapping, m_mappingSize, MADV_DONTDUMP);
    ::madvise(m_mapping, m_mappingSize, MADV_WIPEONFORK);
    m_buffers.resize(count);
    m_free.clear();
    m_closed = false;
    for (std::size_t i = 0; i < count; ++i) {
        m_buffers[i] = {static_cast<std::uint8_t*>(m_mapping) + i * m_size, 0, i};
        m_free.push_back(&m_buffers[i]);
    }
    return true;
}

void TransferBuffers::Destroy()
{
    if (!m_mapping)
        return;
    for (Buffer& buffer : m_buffers)
        Base::SecureZero(buffer.data, buffer.used);
    ::munmap(m_mapping, m_mappingSize);
    m_mapping = nullptr;
    m_mappingSize = 0;
    m_buffers.clear();
    m_free.clear();
}

TransferBuffers::Buffer* TransferBuffers::Take()
{
    std::unique_lock guard(m_lock);
    m_freed.wait(guard, [this] { return m_closed || !m_free.empty(); });
    if (m_closed)
        return nullptr;
    Buffer* buffer = m_free.back();
    m_free.pop_back();
    return buffer;
}

void TransferBuffers::Give(Buffer* buffer)
{
    {
        std::lock_guard guard(m_lock);
        m_free.push_back(buffer);
    }
    m_freed.notify_one();
}

void TransferBuffers::Close()
{
    {
        std::lock_guard guard(m_lock);
        m_closed = true;
    }
    m_freed.notify_all();
}

} // namespace Kernel
