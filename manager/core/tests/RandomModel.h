// An independent model of the random generator's pool arithmetic, on OpenSSL's SHA-256 and
// AES-256, to compare the generator's output with.
#pragma once
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace ManagerTest {

// Keeps eight 32-byte rows of pool state. Add gathers input until its credit is enough for a fold,
// which hashes the gathered bytes into one row, taking the rows in turn, and stirs them all.
// Generate needs at least one fold behind it; Produce then takes an AES key from the rows, stirs
// again and encrypts a counter, so output depends on the order of earlier calls.
class RandomModel {
public:
    using Digest = std::array<std::uint8_t, 32>;

    void Add(const void* data, std::size_t length, std::uint32_t bits)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        accumulator_.insert(accumulator_.end(), p, p + length);
        credit_ += bits;
        // Credit adds up over calls: 200 bits and then 56 fold in the second call, while 255 keep
        // waiting.
        if (credit_ >= 256)
            Fold();
    }

    // Returns false where the generator must refuse.
    bool Generate(std::uint8_t* out, std::size_t length)
    {
        if (reseeds_ == 0) {
            // Before the first fold any credit is enough, so even 1 bit folds early.
            if (credit_ == 0)
                return false;
            Fold();
        }
        Produce(out, length);
        return true;
    }

    void Produce(std::uint8_t* out, std::size_t length)
    {
        const Digest key = Sha(slots_, sizeof slots_);
        // The key has to be hashed before this changes the rows; a length of 0 still stirs.
        Stir();
        std::uint8_t counter[16] = {};
        Aes(key, counter, counter);
        for (std::size_t done = 0; done < length; done += 16) {
            // Little-endian: byte 0 goes up first and a wrap to 0 carries, so FF 00 becomes 00 01.
            for (auto& b : counter)
                if (++b != 0)
                    break;
            std::uint8_t block[16];
            Aes(key, counter, block);
            std::memcpy(out + done, block, std::min<std::size_t>(16, length - done));
        }
    }

    std::vector<std::uint8_t> Generate(std::size_t length)
    {
        std::vector<std::uint8_t> out(length);
        if (!Generate(out.data(), length))
            throw std::logic_error("model not seeded");
        return out;
    }

private:
    static Digest Sha(const void* data, std::size_t length)
    {
        Digest d;
        SHA256(static_cast<const unsigned char*>(data), length, d.data());
        return d;
    }

    static void Aes(const Digest& key, const std::uint8_t in[16], std::uint8_t out[16])
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        // Lets in and out be the same array, as in Produce's first call.
        std::uint8_t tmp[16];
        EVP_EncryptUpdate(ctx, tmp, &n, in, 16);
        EVP_CIPHER_CTX_free(ctx);
        std::memcpy(out, tmp, 16);
    }

    void Fold()
    {
        const Digest seed = Sha(accumulator_.data(), accumulator_.size());
        accumulator_.clear();
        credit_ = 0;
        const std::uint32_t i = next_;
        next_ = (next_ + 1) % 8;
        ++reseeds_;
        for (int b = 0; b < 32; ++b)
            slots_[i][b] ^= seed[static_cast<std::size_t>(b)];
        Stir();
    }

    void Stir()
    {
        for (int j = 0; j < 8; ++j) {
            // Hashed afresh for each row, so row 1 already depends on the new row 0.
            const Digest h = Sha(slots_, sizeof slots_);
            for (int b = 0; b < 32; ++b)
                slots_[j][b] ^= h[static_cast<std::size_t>(b)];
        }
    }

    std::vector<std::uint8_t> accumulator_;
    std::uint32_t credit_ = 0;
    int reseeds_ = 0;
    std::uint32_t next_ = 0;
    std::uint8_t slots_[8][32] = {};
};

} // namespace ManagerTest
