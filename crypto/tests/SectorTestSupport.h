// Shared by the sector-engine tests: independent references (AES-256 from OpenSSL, Twofish-256
// from libgcrypt, a plain GF(2^128) multiplication), key material from header bytes, and the four
// engine operations with the checks that hold for every call.
#pragma once
#include <gcrypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "CipherId.h"
#include "ImageHeaderLayout.h"
#include "crypto/Gf128.h"
#include "crypto/KeyMaterial.h"
#include "crypto/SectorCipher.h"

namespace TesselTest {

using Buffer = std::vector<std::uint8_t>;

inline void InitialiseGcrypt()
{
    static const bool ready = [] {
        if (!gcry_check_version(GCRYPT_VERSION))
            return false;
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    if (!ready)
        throw std::runtime_error("libgcrypt version mismatch");
}

// ECB over whole blocks in place, with the reference library of the cipher.
inline void ReferenceEcb(Tessel::CipherId cipher, bool decrypt, const std::uint8_t key[32], std::uint8_t* data,
                         std::size_t length)
{
    if (cipher == Tessel::CIPHER_AES256) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, decrypt ? 0 : 1) == 1 &&
                        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                        EVP_CipherUpdate(ctx, data, &n, data, static_cast<int>(length)) == 1;
        EVP_CIPHER_CTX_free(ctx);
        if (!ok || static_cast<std::size_t>(n) != length)
            throw std::runtime_error("OpenSSL ECB failed");
        return;
    }
    InitialiseGcrypt();
    gcry_cipher_hd_t h = nullptr;
    bool ok =
        gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_ECB, 0) == 0 && gcry_cipher_setkey(h, key, 32) == 0;
    ok = ok && (decrypt ? gcry_cipher_decrypt(h, data, length, nullptr, 0)
                        : gcry_cipher_encrypt(h, data, length, nullptr, 0)) == 0;
    gcry_cipher_close(h);
    if (!ok)
        throw std::runtime_error("libgcrypt ECB failed");
}

// XTS of one 512-byte unit with the 16-byte tweak value, as a disk layer calls the libraries:
// AES-256 through OpenSSL, Twofish-256 through libgcrypt.
inline void ReferenceXtsUnit(Tessel::CipherId cipher, bool decrypt, const std::uint8_t key1[32],
                             const std::uint8_t key2[32], const std::uint8_t tweak[16], std::uint8_t* unit)
{
    std::uint8_t key[64];
    std::memcpy(key, key1, 32);
    std::memcpy(key + 32, key2, 32);
    bool ok;
    if (cipher == Tessel::CIPHER_AES256) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        ok = EVP_CipherInit_ex(ctx, EVP_aes_256_xts(), nullptr, key, tweak, decrypt ? 0 : 1) == 1 &&
             EVP_CipherUpdate(ctx, unit, &n, unit, 512) == 1 && n == 512;
        EVP_CIPHER_CTX_free(ctx);
    } else {
        InitialiseGcrypt();
        gcry_cipher_hd_t h = nullptr;
        ok = gcry_cipher_open(&h, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_XTS, 0) == 0 &&
             gcry_cipher_setkey(h, key, 64) == 0 && gcry_cipher_setiv(h, tweak, 16) == 0 &&
             (decrypt ? gcry_cipher_decrypt(h, unit, 512, nullptr, 0)
                      : gcry_cipher_encrypt(h, unit, 512, nullptr, 0)) == 0;
        gcry_cipher_close(h);
    }
    if (!ok)
        throw std::runtime_error("reference XTS failed");
}

// a * b in GF(2^128), bit by bit: for every bit i of b, add a * x^i.
inline Tessel::Block128 GfMultiply(Tessel::Block128 a, const Tessel::Block128& b)
{
    Tessel::Block128 r{0, 0};
    for (int i = 0; i < 128; ++i) {
        const std::uint64_t bit = i < 64 ? (b.lo >> i) & 1 : (b.hi >> (i - 64)) & 1;
        if (bit)
            r = Tessel::Xor(r, a);
        a = Tessel::MulX(a);
    }
    return r;
}

// Decrypted-header bytes that carry the given V4 volume keys (the rest zero).
inline Buffer V4HeaderWith(const Buffer& dataKey, const Buffer& tweakKey, const Tessel::Block128& tweakBase,
                           std::uint32_t unitSize = 512)
{
    Buffer h(512, 0);
    std::memcpy(h.data() + offsetof(Tessel::HeaderV4Layout, dataKey), dataKey.data(), 32);
    std::memcpy(h.data() + offsetof(Tessel::HeaderV4Layout, tweakKey), tweakKey.data(), 32);
    Tessel::StoreBlock128(tweakBase, h.data() + offsetof(Tessel::HeaderV4Layout, innerIv));
    for (int i = 0; i < 4; ++i)
        h[offsetof(Tessel::HeaderV4Layout, unitSize) + i] = static_cast<std::uint8_t>(unitSize >> (8 * i));
    h[offsetof(Tessel::HeaderV4Layout, version)] = Tessel::HEADER_FORMAT_V4;
    return h;
}

inline Buffer V3HeaderWith(const Buffer& dataKey, const Buffer& tweakKey)
{
    Buffer h(512, 0);
    std::memcpy(h.data() + offsetof(Tessel::HeaderV3Layout, dataKey), dataKey.data(), 32);
    std::memcpy(h.data() + offsetof(Tessel::HeaderV3Layout, tweakKey), tweakKey.data(), 16);
    h[offsetof(Tessel::HeaderV3Layout, version)] = Tessel::HEADER_FORMAT_V3;
    return h;
}

enum class Op { Encrypt, EncryptInPlace, Decrypt, DecryptInPlace };
inline constexpr Op ALL_OPS[] = {Op::Encrypt, Op::EncryptInPlace, Op::Decrypt, Op::DecryptInPlace};

inline const char* OpName(Op op)
{
    switch (op) {
    case Op::Encrypt:
        return "Encrypt";
    case Op::EncryptInPlace:
        return "EncryptInPlace";
    case Op::Decrypt:
        return "Decrypt";
    case Op::DecryptInPlace:
        return "DecryptInPlace";
    }
    return "?";
}

inline bool IsEncrypt(Op op) { return op == Op::Encrypt || op == Op::EncryptInPlace; }

// One engine call over count units of input; the out-of-place forms must leave the source alone
// and write nothing past the destination's count units.
inline Buffer Apply(Tessel::SectorCipher& engine, Op op, std::uint64_t unit, std::uint32_t count, const Buffer& input)
{
    const std::size_t size = std::size_t{count} * 512;
    EXPECT_LE(size, input.size());
    Buffer source(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size));
    const Buffer original = source;
    Buffer destination(size + 16, 0xA5);
    switch (op) {
    case Op::Encrypt:
        engine.Encrypt(unit, count, source.data(), destination.data());
        break;
    case Op::Decrypt:
        engine.Decrypt(unit, count, source.data(), destination.data());
        break;
    case Op::EncryptInPlace:
        engine.EncryptInPlace(unit, count, source.data());
        return source;
    case Op::DecryptInPlace:
        engine.DecryptInPlace(unit, count, source.data());
        return source;
    }
    EXPECT_EQ(original, source) << OpName(op) << " wrote to its source";
    for (std::size_t i = size; i < destination.size(); ++i)
        EXPECT_EQ(0xA5, destination[i]) << OpName(op) << " wrote past the destination";
    destination.resize(size);
    return destination;
}

// A count of 0 writes nothing, whatever the buffers hold.
inline void ExpectCountZeroTouchesNothing(Tessel::SectorCipher& engine, std::uint64_t unit)
{
    Buffer source(512, 0x3C), destination(512, 0xC3);
    engine.Encrypt(unit, 0, source.data(), destination.data());
    engine.Decrypt(unit, 0, source.data(), destination.data());
    engine.EncryptInPlace(unit, 0, source.data());
    engine.DecryptInPlace(unit, 0, destination.data());
    EXPECT_EQ(Buffer(512, 0x3C), source);
    EXPECT_EQ(Buffer(512, 0xC3), destination);
}

// True when the bytes occur anywhere in the memory.
inline bool Contains(const std::uint8_t* memory, std::size_t size, const Buffer& needle)
{
    for (std::size_t i = 0; i + needle.size() <= size; ++i)
        if (std::memcmp(memory + i, needle.data(), needle.size()) == 0)
            return true;
    return false;
}

} // namespace TesselTest
