// crypto-bench: the crypto library against OpenSSL and libgcrypt, in one run, on the same buffers.
//
//   XTS-AES-256, XTS-Twofish-256: 64 KiB requests of 128 units of 512 bytes; the engines get the
//     whole request, the libraries one call per unit with its tweak, as a disk layer uses them.
//   LRW-AES-256, LRW-Twofish-256: no library has this LRW; compared with our XTS of the cipher.
//   Unlock: UnlockHeader of a V4 Twofish-256 header (all four trials, one DeriveKeyV3 and one
//     PBKDF2) against the libraries' PBKDF2-HMAC-SHA-256 (50000 iterations, 48 bytes) plus 50001
//     chained SHA-256 of the same message sizes.
//   Fill: the image fill's AES-256 counter mode over 4 MiB against the libraries' AES-256-CTR.
//
// Each figure is the median of several rounds of CPU time, the candidates measured in turn. The last lines are "ratio
// NAME VALUE": ours divided by the best reference for speeds, the best reference divided by ours for times (higher is
// better), then the same for the portable code ("NAME-portable").
#include <gcrypt.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <time.h>
#include <vector>

#include "base/SecureZero.h"
#include "crypto/Aes256.h"
#include "crypto/Aes256Ctr.h"
#include "crypto/CryptoDispatch.h"
#include "crypto/CryptoKernels.h"
#include "crypto/DeriveKeyV3.h"
#include "crypto/ImageHeader.h"
#include "crypto/LrwSectorCipher.h"
#include "crypto/Pbkdf2HmacSha256.h"
#include "crypto/Twofish256.h"
#include "crypto/XtsSectorCipher.h"

namespace {

using Clock = std::chrono::steady_clock;
using Buffer = std::vector<std::uint8_t>;

constexpr std::uint32_t UNITS = 128; // one 64 KiB request
constexpr std::size_t REQUEST = UNITS * 512;
constexpr std::size_t FILL = 4u << 20;
constexpr std::uint64_t FIRST_UNIT = 1000001; // anywhere inside a large image

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of this thread: the other processes of a busy machine do not count against whichever
// candidate happens to run while they do.
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One candidate of a comparison: ours at a level, or a reference library.
struct Candidate {
    const char* name;
    std::function<void()> run;
    bool portable = false; // ours, forced to the portable code
};

// Seconds per call of each candidate, the median of `reps` rounds. The rounds visit the candidates
// in turn, so that slow phases of the machine fall on all of them; each round of a candidate calls
// it until `window` seconds of CPU time have passed (at least once).
std::vector<double> SecondsPerCall(const std::vector<Candidate>& candidates, int reps, double window)
{
    std::vector<std::vector<double>> samples(candidates.size());
    for (int r = -1; r < reps; ++r) { // round -1 warms caches and tables
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            Tessel::SetCryptoLevel(candidates[i].portable ? Tessel::CryptoLevel::Portable
                                                          : Tessel::HighestCryptoLevel());
            std::size_t calls = 0;
            const double start = CpuSeconds();
            double elapsed = 0;
            do {
                candidates[i].run();
                ++calls;
                elapsed = CpuSeconds() - start;
            } while (elapsed < window);
            if (r >= 0)
                samples[i].push_back(elapsed / static_cast<double>(calls));
        }
    }
    Tessel::SetCryptoLevel(Tessel::HighestCryptoLevel());
    std::vector<double> medians;
    for (auto& s : samples)
        medians.push_back(Median(s));
    return medians;
}

Buffer RandomBytes(std::mt19937_64& random, std::size_t n)
{
    Buffer b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(random());
    return b;
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "crypto-bench: %s failed\n", what);
        std::exit(1);
    }
}

std::string Mbs(double bytesPerSecond)
{
    char s[32];
    std::snprintf(s, sizeof s, "%9.1f MB/s", bytesPerSecond / 1e6);
    return s;
}

std::string Ms(double seconds)
{
    char s[32];
    std::snprintf(s, sizeof s, "%9.2f ms", seconds * 1e3);
    return s;
}

struct Ratio {
    std::string name;
    double value;
};
std::vector<Ratio> g_ratios;

// ---- References, one call per 512-byte unit with its tweak ------------------------------------

class OpenSslXts {
public:
    OpenSslXts(const std::uint8_t key[64], bool encrypt) : ctx_(EVP_CIPHER_CTX_new()), encrypt_(encrypt)
    {
        Check(EVP_CipherInit_ex(ctx_, EVP_aes_256_xts(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1,
              "OpenSSL XTS key");
    }
    ~OpenSslXts() { EVP_CIPHER_CTX_free(ctx_); }
    void Request(std::uint64_t unit, const std::uint8_t* in, std::uint8_t* out)
    {
        for (std::uint32_t k = 0; k < UNITS; ++k) {
            std::uint8_t tweak[16] = {};
            const std::uint64_t u = unit + k;
            std::memcpy(tweak, &u, 8);
            int n = 0;
            EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, tweak, encrypt_ ? 1 : 0);
            EVP_CipherUpdate(ctx_, out + 512 * k, &n, in + 512 * k, 512);
        }
    }

private:
    EVP_CIPHER_CTX* ctx_;
    bool encrypt_;
};

class GcryptCipher {
public:
    GcryptCipher(int algorithm, int mode, const std::uint8_t* key, std::size_t keyLength)
    {
        Check(gcry_cipher_open(&h_, algorithm, mode, 0) == 0 && gcry_cipher_setkey(h_, key, keyLength) == 0,
              "libgcrypt key");
    }
    ~GcryptCipher() { gcry_cipher_close(h_); }
    void XtsRequest(bool encrypt, std::uint64_t unit, const std::uint8_t* in, std::uint8_t* out)
    {
        for (std::uint32_t k = 0; k < UNITS; ++k) {
            std::uint8_t tweak[16] = {};
            const std::uint64_t u = unit + k;
            std::memcpy(tweak, &u, 8);
            gcry_cipher_setiv(h_, tweak, 16);
            if (encrypt)
                gcry_cipher_encrypt(h_, out + 512 * k, 512, in + 512 * k, 512);
            else
                gcry_cipher_decrypt(h_, out + 512 * k, 512, in + 512 * k, 512);
        }
    }
    gcry_cipher_hd_t handle() { return h_; }

private:
    gcry_cipher_hd_t h_ = nullptr;
};

// ---- The measurements ---------------------------------------------------------------------------

void Report(const char* what, const std::string& figure) { std::printf("  %-44s %s\n", what, figure.c_str()); }

template <class Context>
void SectorModes(const char* cipherName, int gcryptAlgorithm, const Buffer& key64, const Buffer& plain, Buffer& work)
{
    const bool isAes = gcryptAlgorithm == GCRY_CIPHER_AES256;
    Buffer v4Header(512, 0), v3Header(512, 0);
    std::memcpy(v4Header.data() + 32, key64.data(), 32);      // data key
    std::memcpy(v4Header.data() + 81, key64.data() + 32, 32); // tweak-encryption key; tweak base 0
    v4Header[121] = 0x00;
    v4Header[122] = 0x02; // unit size 512
    std::memcpy(v3Header.data() + 32, key64.data(), 32);
    std::memcpy(v3Header.data() + 64, key64.data() + 32, 16);
    const Tessel::KeyMaterialV4 v4(v4Header.data());
    const Tessel::KeyMaterialV3 v3(v3Header.data());
    Base::SecureZero(v4Header.data(), v4Header.size());
    Base::SecureZero(v3Header.data(), v3Header.size());
    auto xts = std::make_unique<Tessel::XtsSectorCipher<Context>>(v4);
    auto lrw = std::make_unique<Tessel::LrwSectorCipher<Context>>(v3);

    // Encryption goes from the caller's data into a buffer (writes), decryption is in place (reads).
    Buffer cipherText(REQUEST);
    xts->Encrypt(FIRST_UNIT, UNITS, plain.data(), cipherText.data());
    auto xtsEncrypt = [&] { xts->Encrypt(FIRST_UNIT, UNITS, plain.data(), work.data()); };
    auto xtsDecrypt = [&] {
        std::memcpy(work.data(), cipherText.data(), REQUEST);
        xts->DecryptInPlace(FIRST_UNIT, UNITS, work.data());
    };
    auto lrwEncrypt = [&] { lrw->Encrypt(FIRST_UNIT, UNITS, plain.data(), work.data()); };
    auto lrwDecrypt = [&] {
        std::memcpy(work.data(), cipherText.data(), REQUEST);
        lrw->DecryptInPlace(FIRST_UNIT, UNITS, work.data());
    };

    OpenSslXts opensslEncrypt(key64.data(), true), opensslDecrypt(key64.data(), false);
    GcryptCipher gcrypt(gcryptAlgorithm, GCRY_CIPHER_MODE_XTS, key64.data(), 64);

    for (const bool encrypt : {true, false}) {
        const char* dir = encrypt ? "encrypt" : "decrypt";
        std::vector<Candidate> c;
        c.push_back({"ours", encrypt ? std::function<void()>(xtsEncrypt) : std::function<void()>(xtsDecrypt)});
        c.push_back({"ours, portable", c[0].run, true});
        c.push_back({"LRW, ours", encrypt ? std::function<void()>(lrwEncrypt) : std::function<void()>(lrwDecrypt)});
        c.push_back({"LRW, ours, portable", c[2].run, true});
        c.push_back({"libgcrypt, one call per unit", [&, encrypt] {
                         if (encrypt) {
                             gcrypt.XtsRequest(true, FIRST_UNIT, plain.data(), work.data());
                         } else {
                             std::memcpy(work.data(), cipherText.data(), REQUEST);
                             gcrypt.XtsRequest(false, FIRST_UNIT, work.data(), work.data());
                         }
                     }});
        if (isAes)
            c.push_back({"OpenSSL, one call per unit", [&, encrypt] {
                             if (encrypt) {
                                 opensslEncrypt.Request(FIRST_UNIT, plain.data(), work.data());
                             } else {
                                 std::memcpy(work.data(), cipherText.data(), REQUEST);
                                 opensslDecrypt.Request(FIRST_UNIT, work.data(), work.data());
                             }
                         }});
        const std::vector<double> t = SecondsPerCall(c, 9, 0.02);
        auto rate = [&](std::size_t i) { return static_cast<double>(REQUEST) / t[i]; };

        std::printf("XTS-%s %s, 64 KiB requests of 128 units\n", cipherName, dir);
        Report("ours", Mbs(rate(0)));
        Report("ours, portable", Mbs(rate(1)));
        double best = 0;
        for (std::size_t i = 4; i < c.size(); ++i) {
            Report(c[i].name, Mbs(rate(i)));
            best = std::max(best, rate(i));
        }
        std::printf("LRW-%s %s, 64 KiB requests of 128 units\n", cipherName, dir);
        Report("ours", Mbs(rate(2)));
        Report("ours, portable", Mbs(rate(3)));

        const std::string xtsName = std::string("xts-") + (isAes ? "aes256-" : "twofish256-") + dir;
        const std::string lrwName = std::string("lrw-") + (isAes ? "aes256-" : "twofish256-") + dir + "-vs-our-xts";
        g_ratios.push_back({xtsName, rate(0) / best});
        g_ratios.push_back({xtsName + "-portable", rate(1) / best});
        g_ratios.push_back({lrwName, rate(2) / rate(0)});
        g_ratios.push_back({lrwName + "-portable", rate(3) / rate(1)});
    }
}

// 50001 chained SHA-256 as DeriveKeyV3 computes them: T = H(P || salt || LE32(0)), then 50000
// times T = T xor H(P || T).
template <class Hash>
void ChainedSha256(const Buffer& password, const Buffer& salt, std::uint8_t out[32], Hash hash)
{
    Buffer message(password.size() + 36);
    std::memcpy(message.data(), password.data(), password.size());
    std::memcpy(message.data() + password.size(), salt.data(), 32);
    std::memset(message.data() + password.size() + 32, 0, 4);
    std::uint8_t T[32], D[32];
    hash(message.data(), message.size(), T);
    for (int i = 0; i < 50000; ++i) {
        std::memcpy(message.data() + password.size(), T, 32);
        hash(message.data(), password.size() + 32, D);
        for (int k = 0; k < 32; ++k)
            T[k] ^= D[k];
    }
    std::memcpy(out, T, 32);
}

// A random generator for the header creation.
class Mt : public Tessel::IRandomGenerator {
public:
    explicit Mt(std::uint64_t seed) : random_(seed) {}
    bool Generate(std::uint8_t* buffer, std::size_t length) override
    {
        for (std::size_t i = 0; i < length; ++i)
            buffer[i] = static_cast<std::uint8_t>(random_());
        return true;
    }

private:
    std::mt19937_64 random_;
};

void Unlock()
{
    const char* text = "correct horse battery"; // 21 bytes: one block per chained hash
    const Buffer password(text, text + std::strlen(text));
    const auto passwordLength = static_cast<std::uint32_t>(password.size());
    Mt random(4);
    Buffer sealed(512);
    Check(Tessel::CreateHeaderV4(sealed.data(), random), "CreateHeaderV4");
    Check(Tessel::SealHeaderV4(sealed.data(), password.data(), passwordLength, Tessel::CIPHER_TWOFISH256),
          "SealHeaderV4");
    const Buffer salt(sealed.begin(), sealed.begin() + 32);

    std::printf("Unlock of a V4 Twofish-256 header (four trials), references: PBKDF2 50000 x 48 bytes + 50001 chained "
                "SHA-256\n");
    auto unlock = [&] {
        Buffer header = sealed;
        Tessel::HeaderUnlockResult result{};
        Check(Tessel::UnlockHeader(header.data(), password.data(), passwordLength, result), "UnlockHeader");
        Check(result.cipher == Tessel::CIPHER_TWOFISH256 && result.format == 2, "unlock result");
        Base::SecureZeroObject(result);
        Base::SecureZero(header.data(), header.size());
    };
    std::uint8_t derived[48], chained[32];
    std::vector<Candidate> c;
    c.push_back({"ours, UnlockHeader", unlock});
    c.push_back({"ours, UnlockHeader, portable", unlock, true});
    c.push_back({"OpenSSL PBKDF2", [&] {
                     Check(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                                             static_cast<int>(passwordLength), salt.data(), 32, 50000, EVP_sha256(), 48,
                                             derived) == 1,
                           "OpenSSL PBKDF2");
                 }});
    c.push_back({"OpenSSL chained SHA-256", [&] {
                     ChainedSha256(password, salt, chained,
                                   [](const std::uint8_t* m, std::size_t n, std::uint8_t* d) { SHA256(m, n, d); });
                 }});
    c.push_back({"libgcrypt PBKDF2", [&] {
                     Check(gcry_kdf_derive(password.data(), passwordLength, GCRY_KDF_PBKDF2, GCRY_MD_SHA256,
                                           salt.data(), 32, 50000, 48, derived) == 0,
                           "libgcrypt PBKDF2");
                 }});
    c.push_back({"libgcrypt chained SHA-256", [&] {
                     ChainedSha256(password, salt, chained, [](const std::uint8_t* m, std::size_t n, std::uint8_t* d) {
                         gcry_md_hash_buffer(GCRY_MD_SHA256, d, m, n);
                     });
                 }});
    const std::vector<double> t = SecondsPerCall(c, 5, 0);
    for (std::size_t i = 0; i < c.size(); ++i)
        Report(c[i].name, Ms(t[i]));
    const double best = std::min(t[2] + t[3], t[4] + t[5]);
    Report("best reference, PBKDF2 + chain", Ms(best));
    g_ratios.push_back({"unlock-v4-twofish256", best / t[0]});
    g_ratios.push_back({"unlock-v4-twofish256-portable", best / t[1]});
    Base::SecureZero(derived, sizeof derived);
}

void Fill(std::mt19937_64& random)
{
    const Buffer key = RandomBytes(random, 32);
    const Buffer counter = RandomBytes(random, 16);
    Buffer out(FILL);
    Tessel::Aes256Context ctx;
    Tessel::SetKey(ctx, key.data());

    std::printf("Image fill, AES-256 counter mode over 4 MiB\n");
    auto fill = [&] {
        Buffer c = counter;
        Tessel::Aes256CtrFill(ctx, c.data(), out.data(), FILL / 16);
    };
    // The libraries' CTR encrypts a buffer: give them zeros, as a keystream.
    const Buffer zeros(FILL, 0);
    EVP_CIPHER_CTX* ossl = EVP_CIPHER_CTX_new();
    Check(EVP_EncryptInit_ex(ossl, EVP_aes_256_ctr(), nullptr, key.data(), counter.data()) == 1, "OpenSSL CTR");
    GcryptCipher gcrypt(GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_CTR, key.data(), 32);
    gcry_cipher_setctr(gcrypt.handle(), counter.data(), 16);
    std::vector<Candidate> c;
    c.push_back({"ours", fill});
    c.push_back({"ours, portable", fill, true});
    c.push_back({"OpenSSL AES-256-CTR", [&] {
                     int n = 0;
                     EVP_EncryptUpdate(ossl, out.data(), &n, zeros.data(), static_cast<int>(FILL));
                 }});
    c.push_back(
        {"libgcrypt AES-256-CTR", [&] { gcry_cipher_encrypt(gcrypt.handle(), out.data(), FILL, zeros.data(), FILL); }});
    const std::vector<double> t = SecondsPerCall(c, 7, 0.03);
    EVP_CIPHER_CTX_free(ossl);
    for (std::size_t i = 0; i < c.size(); ++i)
        Report(c[i].name, Mbs(static_cast<double>(FILL) / t[i]));
    const double best = std::min(t[2], t[3]);
    g_ratios.push_back({"fill-aes256-ctr", best / t[0]});
    g_ratios.push_back({"fill-aes256-ctr-portable", best / t[1]});
}

} // namespace

int main()
{
    Check(gcry_check_version(GCRYPT_VERSION) != nullptr, "libgcrypt version");
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

    const Tessel::CryptoLevel highest = Tessel::SetCryptoLevel(Tessel::HighestCryptoLevel());
    const auto* aes = Tessel::detail::AesFast();
    const auto* twofish = Tessel::detail::TwofishFast();
    const auto* sha = Tessel::detail::Sha256Fast();
    std::printf("crypto-bench (thread CPU time, medians): fast paths at level %d: aes=%s twofish=%s sha256=%s; "
                "OpenSSL %s, libgcrypt %s\n",
                static_cast<int>(highest), aes ? aes->name : "portable", twofish ? twofish->name : "portable",
                sha ? sha->name : "portable", OpenSSL_version(OPENSSL_VERSION), gcry_check_version(nullptr));

    std::mt19937_64 random(2024);
    const Buffer key64 = RandomBytes(random, 64);
    const Buffer plain = RandomBytes(random, REQUEST);
    Buffer work(REQUEST);
    const Clock::time_point start = Clock::now();

    SectorModes<Tessel::Aes256Context>("AES-256", GCRY_CIPHER_AES256, key64, plain, work);
    SectorModes<Tessel::Twofish256Context>("Twofish-256", GCRY_CIPHER_TWOFISH, key64, plain, work);
    Unlock();
    Fill(random);

    std::printf("(%.1f s)\n", Seconds(Clock::now() - start));
    for (const Ratio& r : g_ratios)
        std::printf("ratio %s %.2f\n", r.name.c_str(), r.value);
    return 0;
}
