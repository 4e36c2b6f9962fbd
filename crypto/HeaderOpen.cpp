#include "crypto/HeaderOpen.h"

#include <cstring>
#include <new>

#include "ImageHeaderLayout.h"
#include "crypto/Aes256.h"
#include "crypto/HeaderLayers.h"
#include "crypto/PoolMemory.h"
#include "crypto/Twofish256.h"

namespace Tessel {

namespace {

// A key schedule in pool memory: wiped and returned to the pool on every path.
template <class Context>
class PoolSchedule {
public:
    PoolSchedule() : m_ctx(static_cast<Context*>(PoolAllocate(sizeof(Context)))) {}
    ~PoolSchedule()
    {
        if (m_ctx) {
            SecureZero(m_ctx, sizeof(Context));
            PoolRelease(m_ctx);
        }
    }
    PoolSchedule(const PoolSchedule&) = delete;
    PoolSchedule& operator=(const PoolSchedule&) = delete;
    Context* get() const { return m_ctx; }

private:
    Context* m_ctx;
};

template <class Context>
bool OpenV3(std::uint8_t header[512], const std::uint8_t headerKey[32])
{
    PoolSchedule<Context> schedule;
    if (!schedule.get())
        return false;
    HeaderLayers::RemoveV3(*schedule.get(), header, headerKey);
    return HeaderLayers::IsOpenV3(header);
}

template <class Context>
bool OpenV4(std::uint8_t header[512], const std::uint8_t headerKey[32], const std::uint8_t headerIv[16])
{
    auto* copy = static_cast<std::uint8_t*>(PoolAllocate(HEADER_SIZE));
    if (!copy)
        return false;
    bool opened = false;
    {
        PoolSchedule<Context> schedule;
        if (schedule.get()) {
            std::memcpy(copy, header, HEADER_SIZE);
            HeaderLayers::RemoveV4(*schedule.get(), copy, headerKey, headerIv);
            opened = HeaderLayers::IsOpenV4(copy);
            if (opened)
                std::memcpy(header, copy, HEADER_SIZE);
        }
    }
    SecureZero(copy, HEADER_SIZE);
    PoolRelease(copy);
    return opened;
}

} // namespace

bool OpenHeaderV3(std::uint8_t header[512], const std::uint8_t headerKey[32], CipherId cipher)
{
    switch (cipher) {
    case CIPHER_AES256: return OpenV3<Aes256Context>(header, headerKey);
    case CIPHER_TWOFISH256: return OpenV3<Twofish256Context>(header, headerKey);
    default: return false;
    }
}

bool OpenHeaderV4(std::uint8_t header[512], const std::uint8_t headerKey[32], const std::uint8_t headerIv[16],
                  CipherId cipher)
{
    switch (cipher) {
    case CIPHER_AES256: return OpenV4<Aes256Context>(header, headerKey, headerIv);
    case CIPHER_TWOFISH256: return OpenV4<Twofish256Context>(header, headerKey, headerIv);
    default: return false;
    }
}

} // namespace Tessel
