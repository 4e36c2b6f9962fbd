#include "crypto/XtsSectorCipher.h"

#include "base/SecureZero.h"
#include "crypto/CryptoKernels.h"
#include "crypto/Gf128.h"
#include "crypto/VectorWipe.h"

#include <cstring>

namespace Tessel {

namespace {

// Units whose tweaks are encrypted together before their data (a small stack area).
constexpr std::uint32_t BATCH = 16;

} // namespace

template <class Context>
XtsSectorCipher<Context>::XtsSectorCipher(const KeyMaterialV4& keys) : keys_(keys)
{
    SetKey(data_, keys_.dataKey);
    SetKey(tweak_, keys_.tweakKey);
}

template <class Context>
XtsSectorCipher<Context>::~XtsSectorCipher()
{
    Base::SecureZeroObject(data_);
    Base::SecureZeroObject(tweak_);
    // keys_ wipes itself
}

template <class Context>
template <bool DECRYPT>
void XtsSectorCipher<Context>::Run(std::uint64_t unit, std::uint32_t count, const std::uint8_t* in,
                                   std::uint8_t* out) const
{
    // Unit u + k has the tweak value t = tweak base + (u + k), a 128-bit addition of the 64-bit
    // unit number, so that a run gives the same bytes in one call as in several.
    const Block128 base{std::uint64_t{keys_.tweakBase[0]} | std::uint64_t{keys_.tweakBase[1]} << 32,
                        std::uint64_t{keys_.tweakBase[2]} | std::uint64_t{keys_.tweakBase[3]} << 32};

    if (const detail::SectorKernels<Context>* fast = detail::FastSectorKernels(data_)) {
        // The tweaks of a batch of units are encrypted together, then the units in one pass.
        std::uint8_t tweaks[BATCH][16];
        while (count != 0) {
            const std::uint32_t n = count < BATCH ? count : BATCH;
            for (std::uint32_t i = 0; i < n; ++i)
                StoreBlock128(Add64(base, unit++), tweaks[i]);
            fast->encryptBlocks(tweak_, tweaks[0], tweaks[0], n);
            (DECRYPT ? fast->xtsDecrypt : fast->xtsEncrypt)(data_, tweaks[0], in, out, n);
            in += n * SECTOR_UNIT_SIZE;
            out += n * SECTOR_UNIT_SIZE;
            count -= n;
        }
        Base::SecureZero(tweaks, sizeof tweaks);
        // The tweak values and tweaks passed through registers here and in the C library.
        WipeVectorRegisters();
        return;
    }

    std::uint8_t T[16];
    for (; count != 0; --count, ++unit) {
        // T <- E_K2(t)
        StoreBlock128(Add64(base, unit), T);
        Tessel::EncryptInPlace(tweak_, T);
        for (std::size_t j = 0; j < SECTOR_UNIT_SIZE / 16; ++j, in += 16, out += 16) {
            if (DECRYPT) {
                // P <- D_K1(C xor T) xor T
                if (out != in)
                    std::memcpy(out, in, 16);
                XorBlock(out, T);
                Tessel::DecryptXorInPlace(data_, T, out);
            } else {
                // C <- E_K1(P xor T) xor T
                if (out == in)
                    Tessel::EncryptXorInPlace(data_, T, out);
                else
                    Tessel::EncryptXor(data_, in, T, out);
                XorBlock(out, T);
            }
            // T <- T * x
            StoreBlock128(MulX(LoadBlock128(T)), T);
        }
    }
    Base::SecureZero(T, sizeof T);
    WipeVectorRegisters();
}

template <class Context>
void XtsSectorCipher<Context>::Encrypt(std::uint64_t unit, std::uint32_t count, const std::uint8_t* source,
                                       std::uint8_t* destination)
{
    Run<false>(unit, count, source, destination);
}

template <class Context>
void XtsSectorCipher<Context>::EncryptInPlace(std::uint64_t unit, std::uint32_t count, std::uint8_t* buffer)
{
    Run<false>(unit, count, buffer, buffer);
}

template <class Context>
void XtsSectorCipher<Context>::Decrypt(std::uint64_t unit, std::uint32_t count, const std::uint8_t* source,
                                       std::uint8_t* destination)
{
    Run<true>(unit, count, source, destination);
}

template <class Context>
void XtsSectorCipher<Context>::DecryptInPlace(std::uint64_t unit, std::uint32_t count, std::uint8_t* buffer)
{
    Run<true>(unit, count, buffer, buffer);
}

template class XtsSectorCipher<Aes256Context>;
template class XtsSectorCipher<Twofish256Context>;

} // namespace Tessel
