/*
 * Unlocks, creates and seals 512-byte image headers under a password. Unlocking derives a header
 * key from the password and the salt in the header, then removes the layers from a scratch copy,
 * first with AES-256 and then with Twofish-256, until one result passes the format's check.
 * UnlockHeader runs this for V3 and, if that fails, for V4. A new V4 header goes through
 * CreateHeaderV4 before SealHeaderV4, because sealing reads the salt already in the buffer. The
 * only state kept between calls is the trial observer.
 */
#include "crypto/ImageHeader.h"

#include <cstring>

#include "base/SecureZero.h"
#include "crypto/Aes256.h"
#include "crypto/DeriveKeyV3.h"
#include "crypto/HeaderLayers.h"
#include "crypto/Pbkdf2HmacSha256.h"
#include "crypto/Sha256.h"
#include "crypto/Twofish256.h"
#include "crypto/VectorWipe.h"

namespace Tessel {

namespace {

// Thread-local, so an observer set on one thread sees only the trials that thread runs, and the
// pair needs no lock.
thread_local HeaderTrialObserver t_observer = nullptr;
thread_local void* t_observerContext = nullptr;

void Report(std::uint8_t format, CipherId cipher, bool opened)
{
    if (t_observer)
        t_observer(format, cipher, opened, t_observerContext);
}

// Runs attempt(context) with a fresh context of the given cipher and wipes the context afterwards.
template <class Attempt>
bool WithCipher(CipherId cipher, Attempt&& attempt)
{
    // Stays false when the cipher matches neither branch; attempt is then not run at all.
    bool result = false;
    if (cipher == CIPHER_AES256) {
        Aes256Context ctx;
        result = attempt(ctx);
        Base::SecureZeroObject(ctx);
    } else if (cipher == CIPHER_TWOFISH256) {
        Twofish256Context ctx;
        result = attempt(ctx);
        Base::SecureZeroObject(ctx);
    }
    return result;
}

// Both unlock functions walk this array in order and stop at the first cipher that opens the
// header.
constexpr CipherId kTrialCiphers[] = {CIPHER_AES256, CIPHER_TWOFISH256};

} // namespace

void SetHeaderTrialObserver(HeaderTrialObserver observer, void* context)
{
    t_observer = observer;
    t_observerContext = context;
}

// The outputs are written only after a trial has succeeded and sealed has been read for the last
// time. So decrypted may be the same buffer as sealed, which is how UnlockHeader calls it, and a
// failure leaves every output unchanged.
bool UnlockHeaderV3(const std::uint8_t sealed[512], const std::uint8_t* password, std::uint32_t passwordLength,
                    std::uint8_t decrypted[512], std::uint8_t headerKey[32], std::uint32_t& cipher,
                    std::uint8_t& format)
{
    // One derivation serves both ciphers.
    std::uint8_t key[V3_DERIVED_SIZE];
    DeriveKeyV3(password, passwordLength, sealed, HEADER_SALT_SIZE, key, sizeof key, HEADER_KDF_ITERATIONS);

    std::uint8_t work[HEADER_SIZE];
    bool opened = false;
    for (CipherId trial : kTrialCiphers) {
        // The layers are removed in place, so a failed AES-256 trial leaves work scrambled and the
        // Twofish-256 trial has to start from a fresh copy.
        std::memcpy(work, sealed, HEADER_SIZE);
        opened = WithCipher(trial, [&](auto& ctx) {
            HeaderLayers::RemoveV3(ctx, work, key);
            return HeaderLayers::IsOpenV3(work);
        });
        Report(HEADER_FORMAT_V3, trial, opened);
        if (opened) {
            std::memcpy(decrypted, work, HEADER_SIZE);
            std::memcpy(headerKey, key, sizeof key);
            cipher = trial;
            format = work[HeaderLayers::VERSION_OFFSET];
            break;
        }
    }
    Base::SecureZero(work, sizeof work);
    Base::SecureZero(key, sizeof key);
    WipeVectorRegisters(); // the header key and the decrypted header passed through them
    return opened;
}

bool UnlockHeaderV4(const std::uint8_t sealed[512], const std::uint8_t* password, std::uint32_t passwordLength,
                    std::uint8_t decrypted[512], std::uint8_t headerKey[32], std::uint8_t headerIv[16],
                    std::uint32_t& cipher, std::uint8_t& format)
{
    // derived = header key (0..31) || header IV (32..47), computed once for both ciphers.
    std::uint8_t derived[V4_DERIVED_SIZE];
    Pbkdf2HmacSha256(password, passwordLength, sealed, derived);

    std::uint8_t work[HEADER_SIZE];
    bool opened = false;
    for (CipherId trial : kTrialCiphers) {
        std::memcpy(work, sealed, HEADER_SIZE);
        opened = WithCipher(trial, [&](auto& ctx) {
            HeaderLayers::RemoveV4(ctx, work, derived, derived + 32);
            return HeaderLayers::IsOpenV4(work);
        });
        Report(HEADER_FORMAT_V4, trial, opened);
        if (opened) {
            std::memcpy(decrypted, work, HEADER_SIZE);
            std::memcpy(headerKey, derived, 32);
            std::memcpy(headerIv, derived + 32, 16);
            cipher = trial;
            format = work[HeaderLayers::VERSION_OFFSET]; // reported as found; V4 does not check it
            break;
        }
    }
    Base::SecureZero(work, sizeof work);
    Base::SecureZero(derived, sizeof derived);
    WipeVectorRegisters(); // the header key and the decrypted header passed through them
    return opened;
}

// A V3 image costs one key derivation; a V4 image or a wrong password costs two, because the V4
// attempt begins only after both V3 trials have failed.
bool UnlockHeader(std::uint8_t header[512], const std::uint8_t* password, std::uint32_t passwordLength,
                  HeaderUnlockResult& result)
{
    std::uint8_t work[HEADER_SIZE];
    HeaderUnlockResult found{};
    bool opened = false;

    std::memcpy(work, header, HEADER_SIZE);
    if (UnlockHeaderV3(work, password, passwordLength, work, found.headerKey, found.cipher, found.format)) {
        opened = true; // header IV stays zero for V3
    } else {
        Base::SecureZero(work, sizeof work);
        std::memcpy(work, header, HEADER_SIZE);
        opened = UnlockHeaderV4(work, password, passwordLength, work, found.headerKey, found.headerIv, found.cipher,
                                found.format);
    }
    if (opened) {
        // The caller's header and result change together and only on success. Until then
        // everything stays in work and found, which are wiped below on either outcome.
        std::memcpy(header, work, HEADER_SIZE);
        result = found;
    }
    Base::SecureZeroObject(found);
    Base::SecureZero(work, sizeof work);
    WipeVectorRegisters(); // the copies of the decrypted header passed through them
    return opened;
}

bool CreateHeaderV4(std::uint8_t header[512], IRandomGenerator& random)
{
    // The generator fills the whole header, salt and keys included, so it has to run first: the
    // version byte and the digest are written over its output and would be lost in the other
    // order.
    if (!random.Generate(header, HEADER_SIZE)) {
        Base::SecureZero(header, HEADER_SIZE);
        return false;
    }
    header[HeaderLayers::VERSION_OFFSET] = HEADER_FORMAT_V4;
    HeaderLayers::CheckDigest(header + HeaderLayers::V4_MATERIAL_OFFSET, header + HeaderLayers::V4_DIGEST_OFFSET);
    return true;
}

bool SealHeaderV4(std::uint8_t header[512], const std::uint8_t* password, std::uint32_t passwordLength, CipherId cipher)
{
    if (!IsValidCipher(cipher))
        return false;
    std::uint8_t derived[V4_DERIVED_SIZE];
    // Unlocking derives from the same bytes of the sealed header, so the layers added below must
    // leave the salt as it is.
    Pbkdf2HmacSha256(password, passwordLength, header, derived);
    WithCipher(cipher, [&](auto& ctx) {
        HeaderLayers::AddV4(ctx, header, derived, derived + 32);
        return true;
    });
    Base::SecureZero(derived, sizeof derived);
    WipeVectorRegisters(); // the header key and the header's keys passed through them
    return true;
}

bool SealHeaderV3(std::uint8_t header[512], const std::uint8_t* password, std::uint32_t passwordLength, CipherId cipher)
{
    if (!IsValidCipher(cipher))
        return false;
    std::uint8_t key[V3_DERIVED_SIZE];
    // Salt, output length and iteration count must match those in UnlockHeaderV3; a change on one
    // side only would make newly sealed headers impossible to open.
    DeriveKeyV3(password, passwordLength, header, HEADER_SALT_SIZE, key, sizeof key, HEADER_KDF_ITERATIONS);
    WithCipher(cipher, [&](auto& ctx) {
        HeaderLayers::AddV3(ctx, header, key);
        return true;
    });
    Base::SecureZero(key, sizeof key);
    WipeVectorRegisters(); // the header key and the header's keys passed through them
    return true;
}

} // namespace Tessel
