// AES-256 (FIPS-197, Nk = 8, Nr = 14): key expansion and the table-driven block operations.
//
// The state and the round keys are handled as four 32-bit column words, loaded little-endian:
// row r of a column is byte r of its word (bits 8r..8r+7). The round tables are arranged for that
// layout, so a round-key word is the plain 4-byte load of the byte schedule.
#include "crypto/Aes256.h"

#include "base/Endian.h"
#include "base/SecureZero.h"
#include "crypto/Aes256Portable.h"
#include "crypto/CryptoKernels.h"
#include "crypto/VectorWipe.h"

#include <bit>
#include <cstring>

namespace Tessel {

namespace {

// ---- Key-independent tables ------------------------------------------------------------------

// Multiplication by x in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr std::uint8_t XTime(std::uint8_t a) { return static_cast<std::uint8_t>((a << 1) ^ ((a >> 7) * 0x1B)); }

constexpr std::uint8_t GfMultiply(std::uint8_t a, std::uint8_t b)
{
    std::uint8_t product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (b & 1)
            product = static_cast<std::uint8_t>(product ^ a);
        a = XTime(a);
        b = static_cast<std::uint8_t>(b >> 1);
    }
    return product;
}

// Multiplicative inverse as a^254; 0 maps to 0.
constexpr std::uint8_t GfInverse(std::uint8_t a)
{
    std::uint8_t result = 1;
    std::uint8_t power = a;
    for (int bit = 0; bit < 8; ++bit) {
        if ((254 >> bit) & 1)
            result = GfMultiply(result, power);
        power = GfMultiply(power, power);
    }
    return a == 0 ? 0 : result;
}

constexpr std::uint8_t Rotl8(std::uint8_t b, int n) { return static_cast<std::uint8_t>((b << n) | (b >> (8 - n))); }

// Column word with bytes (row 0 .. row 3) = (b0, b1, b2, b3).
constexpr std::uint32_t Column(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3)
{
    return std::uint32_t{b0} | std::uint32_t{b1} << 8 | std::uint32_t{b2} << 16 | std::uint32_t{b3} << 24;
}

struct AesTables {
    std::uint8_t sbox[256];
    std::uint8_t inverseSbox[256];
    // te[r][x]: column r of MixColumns times S(x), rotated so te[r] = ROL(te[0], 8r).
    std::uint32_t te[4][256];
    // td[r][x]: column r of InvMixColumns times InvS(x).
    std::uint32_t td[4][256];
};

constexpr AesTables MakeTables()
{
    AesTables t{};
    for (int x = 0; x < 256; ++x) {
        // SubBytes: the inverse followed by the affine map b ^ ROL1 ^ ROL2 ^ ROL3 ^ ROL4 ^ 0x63.
        const std::uint8_t b = GfInverse(static_cast<std::uint8_t>(x));
        const auto s = static_cast<std::uint8_t>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
        t.sbox[x] = s;
        t.inverseSbox[s] = static_cast<std::uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t s = t.sbox[x];
        const std::uint8_t i = t.inverseSbox[x];
        // MixColumns column 0 is (02, 01, 01, 03); InvMixColumns column 0 is (0e, 09, 0d, 0b).
        const std::uint32_t e = Column(GfMultiply(s, 2), s, s, GfMultiply(s, 3));
        const std::uint32_t d =
            Column(GfMultiply(i, 0x0E), GfMultiply(i, 0x09), GfMultiply(i, 0x0D), GfMultiply(i, 0x0B));
        for (int r = 0; r < 4; ++r) {
            t.te[r][x] = std::rotl(e, 8 * r);
            t.td[r][x] = std::rotl(d, 8 * r);
        }
    }
    return t;
}

alignas(64) constexpr AesTables kTables = MakeTables();

static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xED && kTables.sbox[0xFF] == 0x16);
static_assert(kTables.inverseSbox[0x63] == 0x00);

// The round constants x^(i-1) for i = 1..7, the only ones a 256-bit key uses.
constexpr std::uint8_t kRoundConstants[7] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40};

constexpr const std::uint8_t* S = kTables.sbox;
constexpr const std::uint8_t* Si = kTables.inverseSbox;
constexpr const std::uint32_t* Te0 = kTables.te[0];
constexpr const std::uint32_t* Te1 = kTables.te[1];
constexpr const std::uint32_t* Te2 = kTables.te[2];
constexpr const std::uint32_t* Te3 = kTables.te[3];
constexpr const std::uint32_t* Td0 = kTables.td[0];
constexpr const std::uint32_t* Td1 = kTables.td[1];
constexpr const std::uint32_t* Td2 = kTables.td[2];
constexpr const std::uint32_t* Td3 = kTables.td[3];

// ---- Word access -----------------------------------------------------------------------------

using Base::LoadLE32;
using Base::StoreLE32;

inline std::uint32_t B0(std::uint32_t w) { return w & 0xFF; }
inline std::uint32_t B1(std::uint32_t w) { return (w >> 8) & 0xFF; }
inline std::uint32_t B2(std::uint32_t w) { return (w >> 16) & 0xFF; }
inline std::uint32_t B3(std::uint32_t w) { return w >> 24; }

inline std::uint32_t SubWord(std::uint32_t w) { return Column(S[B0(w)], S[B1(w)], S[B2(w)], S[B3(w)]); }

// InvMixColumns of one column: the decryption tables include InvS, which S cancels.
inline std::uint32_t InvMixColumn(std::uint32_t w)
{
    return Td0[S[B0(w)]] ^ Td1[S[B1(w)]] ^ Td2[S[B2(w)]] ^ Td3[S[B3(w)]];
}

// ---- Rounds ------------------------------------------------------------------------------------

// One full encryption round from state s into t with round key rk (16 bytes):
// column j of the result takes row r from column j + r (ShiftRows), then MixColumns via the
// tables, then AddRoundKey.
#define AES_ENCRYPT_ROUND(t, s, rk)                                                            \
    t##0 = Te0[B0(s##0)] ^ Te1[B1(s##1)] ^ Te2[B2(s##2)] ^ Te3[B3(s##3)] ^ LoadLE32((rk) + 0); \
    t##1 = Te0[B0(s##1)] ^ Te1[B1(s##2)] ^ Te2[B2(s##3)] ^ Te3[B3(s##0)] ^ LoadLE32((rk) + 4); \
    t##2 = Te0[B0(s##2)] ^ Te1[B1(s##3)] ^ Te2[B2(s##0)] ^ Te3[B3(s##1)] ^ LoadLE32((rk) + 8); \
    t##3 = Te0[B0(s##3)] ^ Te1[B1(s##0)] ^ Te2[B2(s##1)] ^ Te3[B3(s##2)] ^ LoadLE32((rk) + 12)

// Final encryption round: SubBytes and ShiftRows through the S-box bytes, AddRoundKey.
#define AES_ENCRYPT_LAST(t, s, rk)                                                          \
    t##0 = Column(S[B0(s##0)], S[B1(s##1)], S[B2(s##2)], S[B3(s##3)]) ^ LoadLE32((rk) + 0); \
    t##1 = Column(S[B0(s##1)], S[B1(s##2)], S[B2(s##3)], S[B3(s##0)]) ^ LoadLE32((rk) + 4); \
    t##2 = Column(S[B0(s##2)], S[B1(s##3)], S[B2(s##0)], S[B3(s##1)]) ^ LoadLE32((rk) + 8); \
    t##3 = Column(S[B0(s##3)], S[B1(s##0)], S[B2(s##1)], S[B3(s##2)]) ^ LoadLE32((rk) + 12)

// One full round of the equivalent inverse cipher: InvShiftRows takes row r of column j from
// column j - r, then InvSubBytes and InvMixColumns via the tables, then the (transformed) round key.
#define AES_DECRYPT_ROUND(t, s, rk)                                                            \
    t##0 = Td0[B0(s##0)] ^ Td1[B1(s##3)] ^ Td2[B2(s##2)] ^ Td3[B3(s##1)] ^ LoadLE32((rk) + 0); \
    t##1 = Td0[B0(s##1)] ^ Td1[B1(s##0)] ^ Td2[B2(s##3)] ^ Td3[B3(s##2)] ^ LoadLE32((rk) + 4); \
    t##2 = Td0[B0(s##2)] ^ Td1[B1(s##1)] ^ Td2[B2(s##0)] ^ Td3[B3(s##3)] ^ LoadLE32((rk) + 8); \
    t##3 = Td0[B0(s##3)] ^ Td1[B1(s##2)] ^ Td2[B2(s##1)] ^ Td3[B3(s##0)] ^ LoadLE32((rk) + 12)

#define AES_DECRYPT_LAST(t, s, rk)                                                              \
    t##0 = Column(Si[B0(s##0)], Si[B1(s##3)], Si[B2(s##2)], Si[B3(s##1)]) ^ LoadLE32((rk) + 0); \
    t##1 = Column(Si[B0(s##1)], Si[B1(s##0)], Si[B2(s##3)], Si[B3(s##2)]) ^ LoadLE32((rk) + 4); \
    t##2 = Column(Si[B0(s##2)], Si[B1(s##1)], Si[B2(s##0)], Si[B3(s##3)]) ^ LoadLE32((rk) + 8); \
    t##3 = Column(Si[B0(s##3)], Si[B1(s##2)], Si[B2(s##1)], Si[B3(s##0)]) ^ LoadLE32((rk) + 12)

// out = E(in xor x) when WithXor, else out = E(in). All input is read before out is written,
// so in, x and out may be the same block.
template <bool WithXor>
inline void EncryptBlock(const Aes256Context& ctx, const std::uint8_t* in, const std::uint8_t* x, std::uint8_t* out)
{
    const auto& k = ctx.encryptionKeys;
    std::uint32_t s0, s1, s2, s3, t0, t1, t2, t3;
    // state <- in xor x xor round key 0
    s0 = LoadLE32(in + 0) ^ LoadLE32(k[0] + 0);
    s1 = LoadLE32(in + 4) ^ LoadLE32(k[0] + 4);
    s2 = LoadLE32(in + 8) ^ LoadLE32(k[0] + 8);
    s3 = LoadLE32(in + 12) ^ LoadLE32(k[0] + 12);
    if constexpr (WithXor) {
        s0 ^= LoadLE32(x + 0);
        s1 ^= LoadLE32(x + 4);
        s2 ^= LoadLE32(x + 8);
        s3 ^= LoadLE32(x + 12);
    }
    AES_ENCRYPT_ROUND(t, s, k[1]);
    AES_ENCRYPT_ROUND(s, t, k[2]);
    AES_ENCRYPT_ROUND(t, s, k[3]);
    AES_ENCRYPT_ROUND(s, t, k[4]);
    AES_ENCRYPT_ROUND(t, s, k[5]);
    AES_ENCRYPT_ROUND(s, t, k[6]);
    AES_ENCRYPT_ROUND(t, s, k[7]);
    AES_ENCRYPT_ROUND(s, t, k[8]);
    AES_ENCRYPT_ROUND(t, s, k[9]);
    AES_ENCRYPT_ROUND(s, t, k[10]);
    AES_ENCRYPT_ROUND(t, s, k[11]);
    AES_ENCRYPT_ROUND(s, t, k[12]);
    AES_ENCRYPT_ROUND(t, s, k[13]);
    AES_ENCRYPT_LAST(s, t, k[14]);
    StoreLE32(out + 0, s0);
    StoreLE32(out + 4, s1);
    StoreLE32(out + 8, s2);
    StoreLE32(out + 12, s3);
}

// out = D(in) xor x when WithXor, else out = D(in). x is read after the rounds, before out is
// written.
template <bool WithXor>
inline void DecryptBlock(const Aes256Context& ctx, const std::uint8_t* x, const std::uint8_t* in, std::uint8_t* out)
{
    const auto& k = ctx.decryptionKeys;
    std::uint32_t s0, s1, s2, s3, t0, t1, t2, t3;
    s0 = LoadLE32(in + 0) ^ LoadLE32(k[0] + 0);
    s1 = LoadLE32(in + 4) ^ LoadLE32(k[0] + 4);
    s2 = LoadLE32(in + 8) ^ LoadLE32(k[0] + 8);
    s3 = LoadLE32(in + 12) ^ LoadLE32(k[0] + 12);
    AES_DECRYPT_ROUND(t, s, k[1]);
    AES_DECRYPT_ROUND(s, t, k[2]);
    AES_DECRYPT_ROUND(t, s, k[3]);
    AES_DECRYPT_ROUND(s, t, k[4]);
    AES_DECRYPT_ROUND(t, s, k[5]);
    AES_DECRYPT_ROUND(s, t, k[6]);
    AES_DECRYPT_ROUND(t, s, k[7]);
    AES_DECRYPT_ROUND(s, t, k[8]);
    AES_DECRYPT_ROUND(t, s, k[9]);
    AES_DECRYPT_ROUND(s, t, k[10]);
    AES_DECRYPT_ROUND(t, s, k[11]);
    AES_DECRYPT_ROUND(s, t, k[12]);
    AES_DECRYPT_ROUND(t, s, k[13]);
    AES_DECRYPT_LAST(s, t, k[14]);
    if constexpr (WithXor) {
        s0 ^= LoadLE32(x + 0);
        s1 ^= LoadLE32(x + 4);
        s2 ^= LoadLE32(x + 8);
        s3 ^= LoadLE32(x + 12);
    }
    StoreLE32(out + 0, s0);
    StoreLE32(out + 4, s1);
    StoreLE32(out + 8, s2);
    StoreLE32(out + 12, s3);
}

#undef AES_ENCRYPT_ROUND
#undef AES_ENCRYPT_LAST
#undef AES_DECRYPT_ROUND
#undef AES_DECRYPT_LAST

} // namespace

// ---- Portable implementation -------------------------------------------------------------------

namespace Aes256Portable {

void SetKey(Aes256Context& ctx, const std::uint8_t key[32])
{
    // Key expansion: w[0..7] is the key; w[i] = w[i-8] xor temp, where temp is
    // SubWord(RotWord(w[i-1])) xor Rcon[i/8] when i mod 8 = 0, SubWord(w[i-1]) when i mod 8 = 4,
    // and w[i-1] otherwise. RotWord moves row 0 to row 3, a right rotation of the little-endian word.
    std::uint32_t w[60];
    for (int i = 0; i < 8; ++i)
        w[i] = LoadLE32(key + 4 * i);
    for (int i = 8; i < 60; ++i) {
        std::uint32_t temp = w[i - 1];
        if (i % 8 == 0)
            temp = SubWord(std::rotr(temp, 8)) ^ kRoundConstants[i / 8 - 1];
        else if (i % 8 == 4)
            temp = SubWord(temp);
        w[i] = w[i - 8] ^ temp;
    }
    for (int i = 0; i < 60; ++i)
        StoreLE32(ctx.encryptionKeys[i / 4] + 4 * (i % 4), w[i]);

    // Equivalent inverse cipher: round keys in reverse order, InvMixColumns on rounds 1..13.
    for (int round = 0; round < 15; ++round) {
        for (int column = 0; column < 4; ++column) {
            std::uint32_t word = w[4 * (14 - round) + column];
            if (round != 0 && round != 14)
                word = InvMixColumn(word);
            StoreLE32(ctx.decryptionKeys[round] + 4 * column, word);
        }
    }
    Base::SecureZero(w, sizeof w);
}

void Encrypt(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16])
{
    EncryptBlock<false>(ctx, in, nullptr, out);
}

void EncryptXor(const Aes256Context& ctx, const std::uint8_t a[16], const std::uint8_t b[16], std::uint8_t out[16])
{
    EncryptBlock<true>(ctx, a, b, out);
}

void Decrypt(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16])
{
    DecryptBlock<false>(ctx, nullptr, in, out);
}

void DecryptXor(const Aes256Context& ctx, const std::uint8_t x[16], const std::uint8_t in[16], std::uint8_t out[16])
{
    DecryptBlock<true>(ctx, x, in, out);
}

} // namespace Aes256Portable

// ---- Operations ----------------------------------------------------------------------------------
// The block operations go to a processor-specific implementation when the dispatcher has one
// (AES-NI reads the same byte schedules), else to the tables above.

// The expansion may have put the key and round keys in vector registers.
void SetKey(Aes256Context& ctx, const std::uint8_t key[32])
{
    Aes256Portable::SetKey(ctx, key);
    WipeVectorRegisters();
}

void Encrypt(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16])
{
    if (const detail::AesKernels* fast = detail::AesFast())
        return fast->encrypt(ctx, in, out);
    EncryptBlock<false>(ctx, in, nullptr, out);
}

void EncryptInPlace(const Aes256Context& ctx, std::uint8_t block[16])
{
    if (const detail::AesKernels* fast = detail::AesFast())
        return fast->encrypt(ctx, block, block);
    EncryptBlock<false>(ctx, block, nullptr, block);
}

void EncryptXor(const Aes256Context& ctx, const std::uint8_t a[16], const std::uint8_t b[16], std::uint8_t out[16])
{
    if (const detail::AesKernels* fast = detail::AesFast())
        return fast->encryptXor(ctx, a, b, out);
    EncryptBlock<true>(ctx, a, b, out);
}

void EncryptXorInPlace(const Aes256Context& ctx, const std::uint8_t x[16], std::uint8_t block[16])
{
    if (const detail::AesKernels* fast = detail::AesFast())
        return fast->encryptXor(ctx, block, x, block);
    EncryptBlock<true>(ctx, block, x, block);
}

void Decrypt(const Aes256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16])
{
    if (const detail::AesKernels* fast = detail::AesFast())
        return fast->decrypt(ctx, in, out);
    DecryptBlock<false>(ctx, nullptr, in, out);
}

void DecryptInPlace(const Aes256Context& ctx, std::uint8_t block[16])
{
    if (const detail::AesKernels* fast = detail::AesFast())
        return fast->decrypt(ctx, block, block);
    DecryptBlock<false>(ctx, nullptr, block, block);
}

void DecryptXor(const Aes256Context& ctx, const std::uint8_t x[16], const std::uint8_t in[16], std::uint8_t out[16])
{
    if (const detail::AesKernels* fast = detail::AesFast())
        return fast->decryptXor(ctx, x, in, out);
    DecryptBlock<true>(ctx, x, in, out);
}

void DecryptXorInPlace(const Aes256Context& ctx, const std::uint8_t x[16], std::uint8_t block[16])
{
    if (const detail::AesKernels* fast = detail::AesFast())
        return fast->decryptXor(ctx, x, block, block);
    DecryptBlock<true>(ctx, x, block, block);
}

} // namespace Tessel
