/*
 * Tries to open an image header with one key and cipher, and reports whether the check digest
 * matched. Each public function picks the context type for the cipher; the template it calls takes
 * a key schedule from the pool, strips both layers through HeaderLayers and tests the digest. A
 * false result covers a failed digest, an unknown cipher and a failed allocation alike.
 */
#include "crypto/HeaderOpen.h"

#include <cstring>
#include <new>

#include "ImageHeaderLayout.h"
#include "crypto/Aes256.h"
#include "crypto/HeaderLayers.h"
#include "crypto/PoolMemory.h"
#include "crypto/Twofish256.h"
#include "crypto/VectorWipe.h"

namespace Tessel {

namespace {

// A key schedule in pool memory: wiped and returned to the pool on every path.
template <class Context>
class PoolSchedule {
public:
    PoolSchedule() : ctx_(static_cast<Context*>(PoolAllocate(sizeof(Context)))) {}
    ~PoolSchedule()
    {
        if (ctx_) {
            // The context still holds key material after use, so it is wiped before the pool can
            // hand the memory out again.
            Base::SecureZero(ctx_, sizeof(Context));
            PoolRelease(ctx_);
        }
    }
    PoolSchedule(const PoolSchedule&) = delete;
    PoolSchedule& operator=(const PoolSchedule&) = delete;
    Context* get() const { return ctx_; }

private:
    Context* ctx_;
};

template <class Context>
bool OpenV3(std::uint8_t header[512], const std::uint8_t headerKey[32])
{
    PoolSchedule<Context> schedule;
    if (!schedule.get())
        return false;
    // Works in the caller's buffer: after a failed digest the header stays altered, and another
    // attempt needs the sealed bytes again.
    HeaderLayers::RemoveV3(*schedule.get(), header, headerKey);
    return HeaderLayers::IsOpenV3(header);
}

template <class Context>
bool OpenV4(std::uint8_t header[512], const std::uint8_t headerKey[32], const std::uint8_t headerIv[16])
{
    // The layers come off in this copy, so the caller's header changes only on a match and can be
    // tried again with another cipher.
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
    Base::SecureZero(copy, HEADER_SIZE);
    PoolRelease(copy);
    return opened;
}

} // namespace

// Both leave the vector registers clear: the header key and the decrypted header (the volume keys)
// pass through them in the layers and in the C library's copies.
bool OpenHeaderV3(std::uint8_t header[512], const std::uint8_t headerKey[32], CipherId cipher)
{
    bool opened = false;
    switch (cipher) {
    case CIPHER_AES256:
        opened = OpenV3<Aes256Context>(header, headerKey);
        break;
    case CIPHER_TWOFISH256:
        opened = OpenV3<Twofish256Context>(header, headerKey);
        break;
    default:
        break;
    }
    WipeVectorRegisters();
    return opened;
}

bool OpenHeaderV4(std::uint8_t header[512], const std::uint8_t headerKey[32], const std::uint8_t headerIv[16],
                  CipherId cipher)
{
    bool opened = false;
    switch (cipher) {
    case CIPHER_AES256:
        opened = OpenV4<Aes256Context>(header, headerKey, headerIv);
        break;
    case CIPHER_TWOFISH256:
        opened = OpenV4<Twofish256Context>(header, headerKey, headerIv);
        break;
    default:
        break;
    }
    // Runs last, after the schedule and the copy are gone, and for an unknown cipher too.
    WipeVectorRegisters();
    return opened;
}

} // namespace Tessel
