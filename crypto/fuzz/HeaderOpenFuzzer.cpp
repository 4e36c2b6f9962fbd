// Fuzzes the driver's header open with fixed keys: any 512 bytes, either cipher, either format.
// The outcome does not matter; crashes, leaks and out-of-bounds access do.
#include <cstdint>
#include <cstring>

#include "crypto/HeaderOpen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const std::uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    static const std::uint8_t iv[16] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                                        0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
    const std::uint32_t cipher = data[0] % 4; // includes the invalid values 0 and 3
    std::uint8_t header[512] = {};
    std::memcpy(header, data + 1, size - 1 < sizeof header ? size - 1 : sizeof header);

    std::uint8_t copy[512];
    std::memcpy(copy, header, sizeof copy);
    if (!Tessel::OpenHeaderV4(copy, key, iv, cipher) && std::memcmp(copy, header, sizeof copy) != 0)
        __builtin_trap(); // a failed V4 open must leave the buffer untouched
    std::memcpy(copy, header, sizeof copy);
    Tessel::OpenHeaderV3(copy, key, cipher);
    return 0;
}
