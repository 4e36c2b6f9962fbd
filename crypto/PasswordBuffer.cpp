/*
 * Lays out the password bytes in one secure-heap block: the key-file digest first, if there are
 * key files, then the typed password. Everything is built in a local block, which becomes the
 * member only once nothing more can fail.
 */
#include "crypto/PasswordBuffer.h"

#include <cstring>
#include <new>

#include "base/Wipe.h"
#include "crypto/Sha256.h"

namespace Tessel {

PasswordBuffer::PasswordBuffer(const std::vector<std::filesystem::path>& keyFiles, const void* password,
                               std::uint32_t passwordLength)
    : PasswordBuffer(GetSecureHeap(), keyFiles, password, passwordLength)
{
}

PasswordBuffer::PasswordBuffer(SecureHeap& heap, const std::vector<std::filesystem::path>& keyFiles,
                               const void* password, std::uint32_t passwordLength)
{
    // Added in 64 bits so that a huge passwordLength cannot wrap past the size check: 4294967280 +
    // 32 would become 16 in 32 bits.
    const std::uint64_t length = std::uint64_t{passwordLength} + (keyFiles.empty() ? 0 : SHA256_DIGEST_SIZE);
    if (length > SecureHeap::REGION_SIZE)
        throw std::bad_alloc();
    // The handle frees the block on every path, exceptions from the hashing included.
    SecureBlock block(heap, static_cast<std::size_t>(length));
    if (!block)
        throw std::bad_alloc();

    std::uint8_t* p = block.data();
    if (!keyFiles.empty()) {
        Sha256Context ctx;
        const Base::WipeOnExit wipeContext{ctx}; // however the hashing ends
        Begin(ctx);
        HashKeyFiles(keyFiles, ctx, KEYFILE_BYTES_LIMIT);
        Finish(ctx, p);
        // With key files, an 8-byte password lands at offset 32 and the length is 40.
        p += SHA256_DIGEST_SIZE;
    }
    if (passwordLength != 0)
        std::memcpy(p, password, passwordLength);

    block_ = std::move(block);
    length_ = static_cast<std::uint32_t>(length);
}

} // namespace Tessel
