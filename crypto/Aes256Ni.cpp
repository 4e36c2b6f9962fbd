// AES-256 with AES-NI on 128-bit registers: the single-block operations, and eight blocks in
// flight for the bulk operations (tweak encryption, XTS and LRW units, counter-mode fill).
// Compiled with -maes -msse4.1; called only when the processor has both.
#include "crypto/Aes256Lanes.h"
#include "crypto/CryptoKernels.h"

namespace Tessel::detail {

extern const AesKernels AES_NI_KERNELS = {
    "aes-ni",
    &EncryptOne<Lanes128>,
    &EncryptXorOne<Lanes128>,
    &DecryptOne<Lanes128>,
    &DecryptXorOne<Lanes128>,
    {
        &EncryptBlocks<Lanes128>,
        &XtsUnits<Lanes128, false>,
        &XtsUnits<Lanes128, true>,
        &LrwUnits<Lanes128, false>,
        &LrwUnits<Lanes128, true>,
    },
    &Ctr<Lanes128>,
};

} // namespace Tessel::detail
