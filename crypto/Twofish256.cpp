// Twofish-256 (Schneier, Kelsey, Whiting, Wagner, Hall, Ferguson: "Twofish: A 128-Bit Block
// Cipher", k = 4, 16 rounds) with full keying: SetKey folds the key-dependent S-boxes and the MDS
// matrix into the four tables of the context, so that g is four lookups and three XORs.
//
// Words are little-endian as the cipher defines them: byte j of a word is bits 8j..8j+7.
#include "crypto/Twofish256.h"

#include "base/Endian.h"
#include "base/SecureZero.h"
#include "crypto/VectorWipe.h"

#include <bit>
#include <cstring>

namespace Tessel {

namespace {

// ---- Key-independent tables (used only by SetKey) ----------------------------------------------

// q0 and q1 are built from four 4-bit permutations t0..t3 each:
//   a0, b0 = x / 16, x mod 16
//   a1 = a0 xor b0;  b1 = a0 xor ROR4(b0, 1) xor 8a0 mod 16;  a2, b2 = t0[a1], t1[b1]
//   a3 = a2 xor b2;  b3 = a2 xor ROR4(b2, 1) xor 8a2 mod 16;  a4, b4 = t2[a3], t3[b3]
//   q(x) = 16 b4 + a4
constexpr std::uint8_t kQ0Nibbles[4][16] = {
    {0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
    {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
    {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
    {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA},
};
constexpr std::uint8_t kQ1Nibbles[4][16] = {
    {0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
    {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
    {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
    {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA},
};

struct Permutation {
    std::uint8_t value[256];
};

constexpr Permutation MakePermutation(const std::uint8_t (&t)[4][16])
{
    auto ror4 = [](unsigned v) { return ((v >> 1) | (v << 3)) & 0xF; };
    Permutation q{};
    for (unsigned x = 0; x < 256; ++x) {
        const unsigned a0 = x >> 4, b0 = x & 0xF;
        const unsigned a1 = a0 ^ b0, b1 = (a0 ^ ror4(b0) ^ (8 * a0)) & 0xF;
        const unsigned a2 = t[0][a1], b2 = t[1][b1];
        const unsigned a3 = a2 ^ b2, b3 = (a2 ^ ror4(b2) ^ (8 * a2)) & 0xF;
        const unsigned a4 = t[2][a3], b4 = t[3][b3];
        q.value[x] = static_cast<std::uint8_t>(16 * b4 + a4);
    }
    return q;
}

constexpr Permutation kQ[2] = {MakePermutation(kQ0Nibbles), MakePermutation(kQ1Nibbles)};
static_assert(kQ[0].value[0] == 0xA9 && kQ[1].value[0] == 0x75);

// Logarithm and exponent tables of the generator 2 in GF(2^8) modulo a primitive polynomial;
// exp is doubled so that exp[log a + log b] needs no reduction modulo 255.
struct Field {
    std::uint8_t exp[510];
    std::uint8_t log[256];
};

constexpr Field MakeField(unsigned polynomial)
{
    Field f{};
    unsigned x = 1;
    for (unsigned i = 0; i < 255; ++i) {
        f.exp[i] = f.exp[i + 255] = static_cast<std::uint8_t>(x);
        f.log[x] = static_cast<std::uint8_t>(i);
        x <<= 1;
        if (x & 0x100)
            x ^= polynomial;
    }
    return f;
}

constexpr bool GeneratesField(const Field& f)
{
    bool seen[256] = {};
    for (int i = 0; i < 255; ++i)
        seen[f.exp[i]] = true;
    for (int v = 1; v < 256; ++v)
        if (!seen[v])
            return false;
    return !seen[0];
}

constexpr Field kMdsField = MakeField(0x169); // x^8 + x^6 + x^5 + x^3 + 1
constexpr Field kRsField = MakeField(0x14D);  // x^8 + x^6 + x^3 + x^2 + 1
static_assert(GeneratesField(kMdsField) && GeneratesField(kRsField));

// Product in the field, without a branch on the (secret) operands.
inline std::uint8_t FieldMultiply(const Field& f, std::uint8_t a, std::uint8_t b)
{
    const std::uint8_t product = f.exp[f.log[a] + f.log[b]];
    const auto mask = static_cast<std::uint8_t>(0u - static_cast<unsigned>((a != 0) & (b != 0)));
    return static_cast<std::uint8_t>(product & mask);
}

inline std::uint8_t ByteOf(std::uint32_t w, int j) { return static_cast<std::uint8_t>(w >> (8 * j)); }

// Constant column (as a little-endian word of matrix entries) times the field element y.
inline std::uint32_t ColumnTimes(const Field& f, std::uint32_t column, std::uint8_t y)
{
    std::uint32_t result = 0;
    for (int row = 0; row < 4; ++row)
        result |= std::uint32_t{FieldMultiply(f, ByteOf(column, row), y)} << (8 * row);
    return result;
}

// Columns of the MDS matrix (rows 01 EF 5B 5B / 5B EF EF 01 / EF 5B 01 EF / EF 01 EF 5B) and of
// the 4x8 RS matrix.
constexpr std::uint32_t kMdsColumns[4] = {0xEFEF5B01, 0x015BEFEF, 0xEF01EF5B, 0x5BEF015B};
constexpr std::uint32_t kRsColumns[8] = {0xA402A401, 0x55A156A4, 0x87FC8255, 0x5AC1F387,
                                         0x58471E5A, 0xDBAEC658, 0x9E3D68DB, 0x0319E59E};

// The key-dependent S-box of byte position j for k = 4, with L = (L0, L1, L2, L3):
//   y = q_a(q_b(q_c(q_d(q_e(x) xor l3) xor l2) xor l1) xor l0)
// where (e, d, c, b, a) is the row of kChain for j (0 = q0, 1 = q1) and lk is byte j of Lk.
constexpr int kChain[4][5] = {
    {1, 1, 0, 0, 1},
    {0, 1, 1, 0, 0},
    {0, 0, 0, 1, 1},
    {1, 0, 1, 1, 0},
};

inline std::uint8_t KeyedSbox(int j, std::uint8_t x, const std::uint32_t (&l)[4])
{
    const int* chain = kChain[j];
    std::uint8_t y = x;
    y = static_cast<std::uint8_t>(kQ[chain[0]].value[y] ^ ByteOf(l[3], j));
    y = static_cast<std::uint8_t>(kQ[chain[1]].value[y] ^ ByteOf(l[2], j));
    y = static_cast<std::uint8_t>(kQ[chain[2]].value[y] ^ ByteOf(l[1], j));
    y = static_cast<std::uint8_t>(kQ[chain[3]].value[y] ^ ByteOf(l[0], j));
    return kQ[chain[4]].value[y];
}

// h(X, L) = MDS . (s0(x0), s1(x1), s2(x2), s3(x3))
inline std::uint32_t H(std::uint32_t x, const std::uint32_t (&l)[4])
{
    std::uint32_t z = 0;
    for (int j = 0; j < 4; ++j)
        z ^= ColumnTimes(kMdsField, kMdsColumns[j], KeyedSbox(j, ByteOf(x, j), l));
    return z;
}

// ---- Word access -------------------------------------------------------------------------------

using Base::LoadLE32;
using Base::StoreLE32;

// ---- Rounds --------------------------------------------------------------------------------------

// g(X) and g(ROL(X, 8)) through the key-dependent tables.
#define TWOFISH_G0(T, x) (T[0][(x)&0xFF] ^ T[1][((x) >> 8) & 0xFF] ^ T[2][((x) >> 16) & 0xFF] ^ T[3][(x) >> 24])
#define TWOFISH_G1(T, x) (T[0][(x) >> 24] ^ T[1][(x)&0xFF] ^ T[2][((x) >> 8) & 0xFF] ^ T[3][((x) >> 16) & 0xFF])

// Round r on (R0, R1, R2, R3) = (a, b, c, d):
//   T0 = g(R0), T1 = g(ROL(R1, 8)), F0 = T0 + T1 + K[2r+8], F1 = T0 + 2 T1 + K[2r+9]
//   R2 <- ROR(R2 xor F0, 1), R3 <- ROL(R3, 1) xor F1
// The halves swap by naming: the next round is called with (c, d, a, b).
#define TWOFISH_ENCRYPT_ROUND(a, b, c, d, r)                  \
    do {                                                      \
        const std::uint32_t t0 = TWOFISH_G0(T, a);            \
        const std::uint32_t t1 = TWOFISH_G1(T, b);            \
        c = std::rotr(c ^ (t0 + t1 + K[2 * (r) + 8]), 1);     \
        d = std::rotl(d, 1) ^ (t0 + 2 * t1 + K[2 * (r) + 9]); \
    } while (false)

// Inverse of round r: R2 <- ROL(R2, 1) xor F0, R3 <- ROR(R3 xor F1, 1).
#define TWOFISH_DECRYPT_ROUND(a, b, c, d, r)                  \
    do {                                                      \
        const std::uint32_t t0 = TWOFISH_G0(T, a);            \
        const std::uint32_t t1 = TWOFISH_G1(T, b);            \
        c = std::rotl(c, 1) ^ (t0 + t1 + K[2 * (r) + 8]);     \
        d = std::rotr(d ^ (t0 + 2 * t1 + K[2 * (r) + 9]), 1); \
    } while (false)

// out = E(in xor x) when WithXor, else out = E(in); the XOR is merged with the input whitening.
// All input is read before out is written.
template <bool WithXor>
inline void EncryptBlock(const Twofish256Context& ctx, const std::uint8_t* in, const std::uint8_t* x, std::uint8_t* out)
{
    const std::uint32_t* K = ctx.subkeys;
    const auto& T = ctx.tables;
    // Input whitening: R0,i = P_i xor K_i
    std::uint32_t a = LoadLE32(in + 0) ^ K[0];
    std::uint32_t b = LoadLE32(in + 4) ^ K[1];
    std::uint32_t c = LoadLE32(in + 8) ^ K[2];
    std::uint32_t d = LoadLE32(in + 12) ^ K[3];
    if constexpr (WithXor) {
        a ^= LoadLE32(x + 0);
        b ^= LoadLE32(x + 4);
        c ^= LoadLE32(x + 8);
        d ^= LoadLE32(x + 12);
    }
    TWOFISH_ENCRYPT_ROUND(a, b, c, d, 0);
    TWOFISH_ENCRYPT_ROUND(c, d, a, b, 1);
    TWOFISH_ENCRYPT_ROUND(a, b, c, d, 2);
    TWOFISH_ENCRYPT_ROUND(c, d, a, b, 3);
    TWOFISH_ENCRYPT_ROUND(a, b, c, d, 4);
    TWOFISH_ENCRYPT_ROUND(c, d, a, b, 5);
    TWOFISH_ENCRYPT_ROUND(a, b, c, d, 6);
    TWOFISH_ENCRYPT_ROUND(c, d, a, b, 7);
    TWOFISH_ENCRYPT_ROUND(a, b, c, d, 8);
    TWOFISH_ENCRYPT_ROUND(c, d, a, b, 9);
    TWOFISH_ENCRYPT_ROUND(a, b, c, d, 10);
    TWOFISH_ENCRYPT_ROUND(c, d, a, b, 11);
    TWOFISH_ENCRYPT_ROUND(a, b, c, d, 12);
    TWOFISH_ENCRYPT_ROUND(c, d, a, b, 13);
    TWOFISH_ENCRYPT_ROUND(a, b, c, d, 14);
    TWOFISH_ENCRYPT_ROUND(c, d, a, b, 15);
    // Undo the last swap and whiten: C_i = R16,(i+2) mod 4 xor K_(i+4)
    StoreLE32(out + 0, c ^ K[4]);
    StoreLE32(out + 4, d ^ K[5]);
    StoreLE32(out + 8, a ^ K[6]);
    StoreLE32(out + 12, b ^ K[7]);
}

// out = D(in) xor x when WithXor, else out = D(in). x is read after the rounds, before out is
// written.
template <bool WithXor>
inline void DecryptBlock(const Twofish256Context& ctx, const std::uint8_t* x, const std::uint8_t* in, std::uint8_t* out)
{
    const std::uint32_t* K = ctx.subkeys;
    const auto& T = ctx.tables;
    // R16 from the ciphertext and the output whitening K4..K7.
    std::uint32_t c = LoadLE32(in + 0) ^ K[4];
    std::uint32_t d = LoadLE32(in + 4) ^ K[5];
    std::uint32_t a = LoadLE32(in + 8) ^ K[6];
    std::uint32_t b = LoadLE32(in + 12) ^ K[7];
    TWOFISH_DECRYPT_ROUND(c, d, a, b, 15);
    TWOFISH_DECRYPT_ROUND(a, b, c, d, 14);
    TWOFISH_DECRYPT_ROUND(c, d, a, b, 13);
    TWOFISH_DECRYPT_ROUND(a, b, c, d, 12);
    TWOFISH_DECRYPT_ROUND(c, d, a, b, 11);
    TWOFISH_DECRYPT_ROUND(a, b, c, d, 10);
    TWOFISH_DECRYPT_ROUND(c, d, a, b, 9);
    TWOFISH_DECRYPT_ROUND(a, b, c, d, 8);
    TWOFISH_DECRYPT_ROUND(c, d, a, b, 7);
    TWOFISH_DECRYPT_ROUND(a, b, c, d, 6);
    TWOFISH_DECRYPT_ROUND(c, d, a, b, 5);
    TWOFISH_DECRYPT_ROUND(a, b, c, d, 4);
    TWOFISH_DECRYPT_ROUND(c, d, a, b, 3);
    TWOFISH_DECRYPT_ROUND(a, b, c, d, 2);
    TWOFISH_DECRYPT_ROUND(c, d, a, b, 1);
    TWOFISH_DECRYPT_ROUND(a, b, c, d, 0);
    // P_i = R0,i xor K_i
    a ^= K[0];
    b ^= K[1];
    c ^= K[2];
    d ^= K[3];
    if constexpr (WithXor) {
        a ^= LoadLE32(x + 0);
        b ^= LoadLE32(x + 4);
        c ^= LoadLE32(x + 8);
        d ^= LoadLE32(x + 12);
    }
    StoreLE32(out + 0, a);
    StoreLE32(out + 4, b);
    StoreLE32(out + 8, c);
    StoreLE32(out + 12, d);
}

#undef TWOFISH_G0
#undef TWOFISH_G1
#undef TWOFISH_ENCRYPT_ROUND
#undef TWOFISH_DECRYPT_ROUND

} // namespace

// ---- Operations ----------------------------------------------------------------------------------

void SetKey(Twofish256Context& ctx, const std::uint8_t key[32])
{
    struct Temporaries {
        std::uint32_t even[4];     // Me = (M0, M2, M4, M6)
        std::uint32_t odd[4];      // Mo = (M1, M3, M5, M7)
        std::uint32_t sboxKeys[4]; // S = (S3, S2, S1, S0)
        std::uint32_t a, b;
    } t;

    // M_i = key bytes 4i..4i+3, little-endian.
    for (int i = 0; i < 4; ++i) {
        t.even[i] = LoadLE32(key + 8 * i);
        t.odd[i] = LoadLE32(key + 8 * i + 4);
    }

    // S_i = RS . (m_8i, ..., m_8i+7); the list S used by g is (S3, S2, S1, S0).
    for (int i = 0; i < 4; ++i) {
        std::uint32_t s = 0;
        for (int j = 0; j < 8; ++j)
            s ^= ColumnTimes(kRsField, kRsColumns[j], key[8 * i + j]);
        t.sboxKeys[3 - i] = s;
    }

    // K_2i = A + B, K_2i+1 = ROL(A + 2B, 9) with A = h(2i rho, Me), B = ROL(h((2i+1) rho, Mo), 8),
    // rho = 0x01010101.
    constexpr std::uint32_t rho = 0x01010101;
    for (std::uint32_t i = 0; i < 20; ++i) {
        t.a = H(2 * i * rho, t.even);
        t.b = std::rotl(H((2 * i + 1) * rho, t.odd), 8);
        ctx.subkeys[2 * i] = t.a + t.b;
        ctx.subkeys[2 * i + 1] = std::rotl(t.a + 2 * t.b, 9);
    }

    // Full keying: table j holds MDS column j times the key-dependent S-box j, so that
    // g(X) = tables[0][x0] xor tables[1][x1] xor tables[2][x2] xor tables[3][x3].
    for (int j = 0; j < 4; ++j)
        for (unsigned x = 0; x < 256; ++x)
            ctx.tables[j][x] =
                ColumnTimes(kMdsField, kMdsColumns[j], KeyedSbox(j, static_cast<std::uint8_t>(x), t.sboxKeys));

    Base::SecureZeroObject(t);
    WipeVectorRegisters(); // the key and subkeys may have passed through them
}

void Encrypt(const Twofish256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16])
{
    EncryptBlock<false>(ctx, in, nullptr, out);
}

void EncryptInPlace(const Twofish256Context& ctx, std::uint8_t block[16])
{
    EncryptBlock<false>(ctx, block, nullptr, block);
}

void EncryptXor(const Twofish256Context& ctx, const std::uint8_t a[16], const std::uint8_t b[16], std::uint8_t out[16])
{
    EncryptBlock<true>(ctx, a, b, out);
}

void EncryptXorInPlace(const Twofish256Context& ctx, const std::uint8_t x[16], std::uint8_t block[16])
{
    EncryptBlock<true>(ctx, block, x, block);
}

void Decrypt(const Twofish256Context& ctx, const std::uint8_t in[16], std::uint8_t out[16])
{
    DecryptBlock<false>(ctx, nullptr, in, out);
}

void DecryptInPlace(const Twofish256Context& ctx, std::uint8_t block[16])
{
    DecryptBlock<false>(ctx, nullptr, block, block);
}

void DecryptXor(const Twofish256Context& ctx, const std::uint8_t x[16], const std::uint8_t in[16], std::uint8_t out[16])
{
    DecryptBlock<true>(ctx, x, in, out);
}

void DecryptXorInPlace(const Twofish256Context& ctx, const std::uint8_t x[16], std::uint8_t block[16])
{
    DecryptBlock<true>(ctx, x, block, block);
}

} // namespace Tessel
