// Identities that tie the nine block operations of a cipher together. A type-parameterised
// suite over the context type (the operations are overloads on it); each cipher's test file
// instantiates it.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace TesselTest {

using Block = std::array<std::uint8_t, 16>;
using Key = std::array<std::uint8_t, 32>;

// Takes both blocks by reference and returns a new one, so a result may be assigned back to one of
// its operands, as the decryption case below does.
inline Block Xor(const Block& a, const Block& b)
{
    Block r;
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    return r;
}

// GoogleTest constructs a fresh fixture for each test, so each test and each cipher starts the
// generator from the same seed and draws its own repeatable sequence.
template <class Context>
class BlockCipherIdentities : public ::testing::Test {
protected:
    // Keeps the low 8 bits of one generator output per byte. Each call moves the shared generator
    // on, so the order of calls in a test decides which values it sees.
    template <std::size_t N>
    std::array<std::uint8_t, N> RandomBytes()
    {
        std::array<std::uint8_t, N> bytes;
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random_());
        return bytes;
    }
    Block RandomBlock() { return RandomBytes<16>(); }
    Key RandomKey() { return RandomBytes<32>(); }

private:
    std::mt19937 random_{0x7E55E1u};
};

TYPED_TEST_SUITE_P(BlockCipherIdentities);

TYPED_TEST_P(BlockCipherIdentities, DecryptionUndoesEncryption)
{
    for (int k = 0; k < 8; ++k) {
        TypeParam ctx;
        const Key key = this->RandomKey();
        Tessel::SetKey(ctx, key.data());
        for (int n = 0; n < 16; ++n) {
            const Block p = this->RandomBlock();
            const Block x = this->RandomBlock();
            Block c, q;
            Tessel::Encrypt(ctx, p.data(), c.data());
            // Without this, a cipher that merely copied its input would pass the round trip. A
            // random block encrypting to itself is possible but has a chance of about 2^-128.
            EXPECT_NE(c, p);
            Tessel::Decrypt(ctx, c.data(), q.data());
            EXPECT_EQ(q, p);

            // The pair must bring block back to p, which is also the starting value for the XOR
            // pair that follows.
            Block block = p;
            Tessel::EncryptInPlace(ctx, block.data());
            Tessel::DecryptInPlace(ctx, block.data());
            EXPECT_EQ(block, p);

            // After the first call block holds E(p xor x); decrypting gives p xor x, and the same
            // x then cancels, leaving p.
            Tessel::EncryptXorInPlace(ctx, x.data(), block.data());
            Tessel::DecryptXorInPlace(ctx, x.data(), block.data());
            EXPECT_EQ(block, p);
        }

        // CBC over four blocks in place, as the header sealing uses it:
        // C_i <- E(P_i xor C_i-1), then P_i <- D(C_i) xor C_i-1 with C_i-1 saved before it is overwritten.
        std::array<Block, 4> plain, chain;
        for (auto& b : plain)
            b = this->RandomBlock();
        const Block iv = this->RandomBlock();
        chain = plain;
        // Points first at the IV and then at the ciphertext just written into chain. No copy is
        // needed, because encryption moves forward and leaves earlier blocks alone.
        const std::uint8_t* previous = iv.data();
        for (auto& b : chain) {
            Tessel::EncryptXorInPlace(ctx, previous, b.data());
            previous = b.data();
        }
        Block saved = iv;
        for (auto& b : chain) {
            // Decryption overwrites the ciphertext that the next block needs. When block 1 is
            // reached, block 0 already holds P_0, so C_0 has to come from this copy.
            const Block ciphertext = b;
            Tessel::DecryptXorInPlace(ctx, saved.data(), b.data());
            saved = ciphertext;
        }
        EXPECT_EQ(chain, plain) << "key " << k;
    }
}

// Every form, with and without aliasing, against the plain cipher: out = E(p xor x) for the
// encryption forms, out = D(p) xor x for the decryption forms.
TYPED_TEST_P(BlockCipherIdentities, EveryFormAgreesWithThePlainCipher)
{
    using Form = std::function<Block(const TypeParam&, Block p, Block x)>;
    // One way of calling an operation. run takes p and x by value, so a form that writes over its
    // input changes only its own copy and the next case starts from the same data.
    struct Case {
        std::string name;
        bool encrypts;
        bool zeroX; // the form is checked with x = 0 (it takes no second operand, or x = 0 is the point)
        Form run;
    };
    // The forms with separate output show the plain result; the aliased ones would fail if an
    // operation wrote output before it had finished reading its input.
    const Case cases[] = {
        {"Encrypt", true, true,
         [](const TypeParam& c, Block p, Block) {
             Block o;
             Tessel::Encrypt(c, p.data(), o.data());
             return o;
         }},
        {"Encrypt in == out", true, true,
         [](const TypeParam& c, Block p, Block) {
             Tessel::Encrypt(c, p.data(), p.data());
             return p;
         }},
        {"EncryptInPlace", true, true,
         [](const TypeParam& c, Block p, Block) {
             Tessel::EncryptInPlace(c, p.data());
             return p;
         }},
        {"EncryptXor b = 0", true, true,
         [](const TypeParam& c, Block p, Block x) {
             Block o;
             Tessel::EncryptXor(c, p.data(), x.data(), o.data());
             return o;
         }},
        {"EncryptXor", true, false,
         [](const TypeParam& c, Block p, Block x) {
             Block o;
             Tessel::EncryptXor(c, p.data(), x.data(), o.data());
             return o;
         }},
        {"EncryptXor operands swapped", true, false,
         [](const TypeParam& c, Block p, Block x) {
             // XOR is symmetric, so exchanging the operands must leave E(p xor x) unchanged.
             Block o;
             Tessel::EncryptXor(c, x.data(), p.data(), o.data());
             return o;
         }},
        {"EncryptXor out == a", true, false,
         [](const TypeParam& c, Block p, Block x) {
             Tessel::EncryptXor(c, p.data(), x.data(), p.data());
             return p;
         }},
        {"EncryptXor out == b", true, false,
         [](const TypeParam& c, Block p, Block x) {
             // p is passed second here, so that the output falls on the second operand.
             Tessel::EncryptXor(c, x.data(), p.data(), p.data());
             return p;
         }},
        {"EncryptXorInPlace", true, false,
         [](const TypeParam& c, Block p, Block x) {
             Tessel::EncryptXorInPlace(c, x.data(), p.data());
             return p;
         }},
        {"Decrypt", false, true,
         [](const TypeParam& c, Block p, Block) {
             Block o;
             Tessel::Decrypt(c, p.data(), o.data());
             return o;
         }},
        {"Decrypt in == out", false, true,
         [](const TypeParam& c, Block p, Block) {
             Tessel::Decrypt(c, p.data(), p.data());
             return p;
         }},
        {"DecryptInPlace", false, true,
         [](const TypeParam& c, Block p, Block) {
             Tessel::DecryptInPlace(c, p.data());
             return p;
         }},
        {"DecryptXor x = 0", false, true,
         [](const TypeParam& c, Block p, Block x) {
             // The mask comes first and the ciphertext second. Unlike in EncryptXor the two can't
             // be exchanged, since D(p) xor x and D(x) xor p differ.
             Block o;
             Tessel::DecryptXor(c, x.data(), p.data(), o.data());
             return o;
         }},
        {"DecryptXor", false, false,
         [](const TypeParam& c, Block p, Block x) {
             Block o;
             Tessel::DecryptXor(c, x.data(), p.data(), o.data());
             return o;
         }},
        {"DecryptXor in == out", false, false,
         [](const TypeParam& c, Block p, Block x) {
             // The input is overwritten by the output, while the mask stays in a separate block.
             Tessel::DecryptXor(c, x.data(), p.data(), p.data());
             return p;
         }},
        {"DecryptXorInPlace", false, false,
         [](const TypeParam& c, Block p, Block x) {
             Tessel::DecryptXorInPlace(c, x.data(), p.data());
             return p;
         }},
    };

    for (int k = 0; k < 8; ++k) {
        TypeParam ctx;
        const Key key = this->RandomKey();
        Tessel::SetKey(ctx, key.data());
        for (int n = 0; n < 8; ++n) {
            const Block p = this->RandomBlock();
            const Block x = this->RandomBlock();
            for (const Case& c : cases) {
                // The forms that take no mask ignore x, so a random one would make the expected
                // value wrong for them. With zero, E(p xor 0) is E(p) and D(p) xor 0 is D(p), and
                // one formula per direction serves the whole table.
                const Block operand = c.zeroX ? Block{} : x;
                Block expected;
                // The expected value uses just the separate-buffer Encrypt or Decrypt plus Xor, so
                // the combined and in-place forms are measured against something simpler. The mask
                // goes in before encryption but after decryption.
                if (c.encrypts) {
                    const Block input = Xor(p, operand);
                    Tessel::Encrypt(ctx, input.data(), expected.data());
                } else {
                    Tessel::Decrypt(ctx, p.data(), expected.data());
                    expected = Xor(expected, operand);
                }
                EXPECT_EQ(c.run(ctx, p, operand), expected) << c.name << ", key " << k << ", block " << n;
            }
        }
    }
}

// A second SetKey leaves exactly the context a fresh SetKey of that key gives, byte for byte,
// whatever the memory held before.
TYPED_TEST_P(BlockCipherIdentities, SetKeyReplacesTheWholeContext)
{
    const Key first = this->RandomKey();
    const Key second = this->RandomKey();

    TypeParam reused;
    // A raw byte fill, and the memcmp below, suit only a context that is plain data without owned
    // resources.
    std::memset(&reused, 0xA5, sizeof reused);
    Tessel::SetKey(reused, first.data());
    Tessel::SetKey(reused, second.data());

    // Two fresh contexts start from opposite bit patterns. A byte that SetKey skipped would stay
    // 0x00 in one and 0xFF in the other, and the comparison covers any padding as well.
    TypeParam freshFromZero;
    std::memset(&freshFromZero, 0x00, sizeof freshFromZero);
    Tessel::SetKey(freshFromZero, second.data());
    TypeParam freshFromOnes;
    std::memset(&freshFromOnes, 0xFF, sizeof freshFromOnes);
    Tessel::SetKey(freshFromOnes, second.data());

    EXPECT_EQ(std::memcmp(&freshFromZero, &freshFromOnes, sizeof(TypeParam)), 0)
        << "SetKey leaves bytes of the context unwritten";
    // Meaningful once the fresh contexts agree: a difference then comes from what was in reused
    // before the second SetKey, either the first key's schedule or the 0xA5 fill.
    EXPECT_EQ(std::memcmp(&reused, &freshFromZero, sizeof(TypeParam)), 0) << "the first key left a trace";
}

// A test added to this suite must be listed here too; GoogleTest reports a defined but
// unregistered one as an error.
REGISTER_TYPED_TEST_SUITE_P(BlockCipherIdentities, DecryptionUndoesEncryption, EveryFormAgreesWithThePlainCipher,
                            SetKeyReplacesTheWholeContext);

} // namespace TesselTest
