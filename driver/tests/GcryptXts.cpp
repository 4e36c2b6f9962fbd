/*
 * Runs each 512-byte unit through one libgcrypt handle, keyed once and given a fresh tweak per
 * unit; failed calls are reported as gtest expectations, not to the caller.
 */
#include "GcryptXts.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>

namespace DriverTest {

std::vector<std::uint8_t> GcryptXts(const TestImage& image, std::uint64_t unit, const std::vector<std::uint8_t>& data,
                                    bool encrypt)
{
    gcry_cipher_hd_t handle;
    const int algo = image.params.cipher == 1 ? GCRY_CIPHER_AES256 : GCRY_CIPHER_TWOFISH;
    EXPECT_EQ(gcry_cipher_open(&handle, algo, GCRY_CIPHER_MODE_XTS, 0), 0u);
    std::uint8_t key[64];
    // Bytes 32 to 63 are the data key and 81 to 112 the tweak key; XTS takes both as one 64-byte
    // key, in this order.
    std::memcpy(key, image.decrypted.data() + 32, 32);
    std::memcpy(key + 32, image.decrypted.data() + 81, 32);
    EXPECT_EQ(gcry_cipher_setkey(handle, key, 64), 0u);
    std::vector<std::uint8_t> out(data.size());
    // Only whole units are processed: 1000 bytes give one unit, and the last 488 bytes of the
    // result stay zero.
    for (std::size_t u = 0; u < data.size() / 512; ++u) {
        std::uint8_t tweak[16];
        std::memcpy(tweak, image.decrypted.data() + 64, 16);
        // T = tweak base + unit, a 128-bit little-endian addition.
        unsigned carry = 0;
        std::uint64_t add = unit + u;
        for (std::uint8_t& byte : tweak) {
            const unsigned sum = byte + unsigned(add & 0xFF) + carry;
            byte = std::uint8_t(sum);
            // For example, byte 0xFF plus 1 stores 0 and carries 1 upward; a carry out of byte 15
            // is dropped.
            carry = sum >> 8;
            add >>= 8;
        }
        EXPECT_EQ(gcry_cipher_setiv(handle, tweak, 16), 0u);
        const std::size_t at = 512 * u;
        if (encrypt)
            EXPECT_EQ(gcry_cipher_encrypt(handle, out.data() + at, 512, data.data() + at, 512), 0u);
        else
            EXPECT_EQ(gcry_cipher_decrypt(handle, out.data() + at, 512, data.data() + at, 512), 0u);
    }
    gcry_cipher_close(handle);
    return out;
}

} // namespace DriverTest
