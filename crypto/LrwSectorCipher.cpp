#include "crypto/LrwSectorCipher.h"

#include "base/SecureZero.h"
#include "crypto/CryptoKernels.h"
#include "crypto/Gf128.h"
#include "crypto/VectorWipe.h"

#include <bit>
#include <cstring>

namespace Tessel {

namespace {

constexpr std::uint64_t INDEX_UNITS = std::uint64_t{1} << 23; // the index repeats after these units
constexpr std::uint32_t BATCH = 16;                           // units whose tweak bases are made together

// I(u, 0) = (u mod 2^23) * 32
Block128 FirstIndex(std::uint64_t unit) { return {(unit % INDEX_UNITS) * 32, 0}; }

} // namespace

template <class Context>
LrwSectorCipher<Context>::LrwSectorCipher(const KeyMaterialV3& keys)
{
    SetKey(data_, keys.dataKey);
    tweak_.Initialise(keys.tweakKey);
}

template <class Context>
LrwSectorCipher<Context>::~LrwSectorCipher()
{
    Base::SecureZeroObject(data_);
    tweak_.Wipe();
}

template <class Context>
template <bool DECRYPT>
void LrwSectorCipher<Context>::Run(std::uint64_t unit, std::uint32_t count, const std::uint8_t* in, std::uint8_t* out)
{
    if (count == 0)
        return;

    if (const detail::SectorKernels<Context>* fast = detail::FastSectorKernels(data_)) {
        // Since I(u, 0) has its five low bits clear, T(u, j) = K2 * I(u, 0) xor K2 * j: a base per
        // unit and 32 offsets shared by all units.
        std::uint8_t offsets[32][16];
        std::memset(offsets[0], 0, 16);
        for (int j = 1; j < 32; ++j) {
            // K2 * j = K2 * (j with its lowest bit cleared) xor K2 * x^(lowest bit)
            std::memcpy(offsets[j], offsets[j & (j - 1)], 16);
            XorBlock(offsets[j], tweak_.power[std::countr_zero(static_cast<unsigned>(j))]);
        }
        std::uint8_t bases[BATCH][16];
        std::uint64_t v = unit % INDEX_UNITS;
        Block128 base = tweak_.Multiply(FirstIndex(unit));
        // From unit v to v + 1 the index changes by (v xor (v + 1)) * 32, the bits 5 to 5 + t with
        // t the trailing ones of v: K2 times that is run[5 + t] xor run[4]. At a multiple of 2^23
        // units the index starts again at 0.
        auto nextUnit = [&] {
            const int t = std::countr_one(v);
            if (++v == INDEX_UNITS) {
                v = 0;
                base = {0, 0};
            } else {
                base = Xor(base, Xor(LoadBlock128(tweak_.run[5 + t]), LoadBlock128(tweak_.run[4])));
            }
        };
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t n = count - done < BATCH ? count - done : BATCH;
            for (std::uint32_t i = 0; i < n; ++i) {
                if (done + i != 0)
                    nextUnit();
                StoreBlock128(base, bases[i]);
            }
            (DECRYPT ? fast->lrwDecrypt : fast->lrwEncrypt)(data_, bases[0], offsets[0], in, out, n);
            in += n * SECTOR_UNIT_SIZE;
            out += n * SECTOR_UNIT_SIZE;
            done += n;
        }
        // Leave the context where the block-by-block form leaves it: at the last block.
        StoreBlock128({v * 32 + 31, 0}, tweak_.index);
        StoreBlock128(Xor(base, LoadBlock128(offsets[31])), tweak_.tweak);
        Base::SecureZero(offsets, sizeof offsets);
        Base::SecureZero(bases, sizeof bases);
        // The offsets (K2 among them) and the bases passed through registers here.
        WipeVectorRegisters();
        return;
    }

    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint64_t u = unit + k;
        for (std::size_t j = 0; j < SECTOR_UNIT_SIZE / 16; ++j, in += 16, out += 16) {
            // The index is set for the first block of the call and for the first block of a unit
            // at a multiple of 2^23; every other block advances it by one.
            if (j == 0 && (k == 0 || u % INDEX_UNITS == 0))
                tweak_.SetIndex(FirstIndex(u));
            else
                tweak_.Advance();
            if (DECRYPT) {
                // P <- D_K1(C xor T) xor T
                if (out != in)
                    std::memcpy(out, in, 16);
                tweak_.Apply(out);
                Tessel::DecryptXorInPlace(data_, tweak_.tweak, out);
            } else if (out == in) {
                // C <- E_K1(P xor T) xor T
                Tessel::EncryptXorInPlace(data_, tweak_.tweak, out);
                tweak_.Apply(out);
            } else {
                Tessel::EncryptXor(data_, in, tweak_.tweak, out);
                tweak_.Apply(out);
            }
        }
    }
    WipeVectorRegisters();
}

template <class Context>
void LrwSectorCipher<Context>::Encrypt(std::uint64_t unit, std::uint32_t count, const std::uint8_t* source,
                                       std::uint8_t* destination)
{
    Run<false>(unit, count, source, destination);
}

template <class Context>
void LrwSectorCipher<Context>::EncryptInPlace(std::uint64_t unit, std::uint32_t count, std::uint8_t* buffer)
{
    Run<false>(unit, count, buffer, buffer);
}

template <class Context>
void LrwSectorCipher<Context>::Decrypt(std::uint64_t unit, std::uint32_t count, const std::uint8_t* source,
                                       std::uint8_t* destination)
{
    Run<true>(unit, count, source, destination);
}

template <class Context>
void LrwSectorCipher<Context>::DecryptInPlace(std::uint64_t unit, std::uint32_t count, std::uint8_t* buffer)
{
    Run<true>(unit, count, buffer, buffer);
}

template class LrwSectorCipher<Aes256Context>;
template class LrwSectorCipher<Twofish256Context>;

} // namespace Tessel
