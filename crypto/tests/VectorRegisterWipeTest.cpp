// What the sector engines and the fast paths leave in vector registers: after key setup and after
// every operation, at every level of fast paths, no 16 bytes of a key, a round key, a tweak key or
// a tweak are left in the calling thread's registers (which a core dump of the daemon would show),
// read right after the call and, in a stopped child, from the register state the system saved;
// nor does any fast-path entry, called on its own, leave round keys, tweaks or hash states there,
// nor the password derivations and the header operations the password, what is derived from it or
// the volume keys.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <csignal>
#include <elf.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/SecureZero.h"
#include "crypto/Aes256.h"
#include "crypto/CryptoKernels.h"
#include "crypto/DeriveKeyV3.h"
#include "crypto/HeaderOpen.h"
#include "crypto/HmacSha256.h"
#include "crypto/LrwSectorCipher.h"
#include "crypto/Pbkdf2HmacSha256.h"
#include "crypto/Sha256.h"
#include "crypto/Twofish256.h"
#include "crypto/XtsSectorCipher.h"
#include "crypto/tests/CryptoLevels.h"
#include "crypto/tests/SectorTestSupport.h"
#include "crypto/tests/VectorRegisterDump.h"
#include "testing/HeaderFixture.h"

namespace {

using namespace TesselTest;
using Tessel::Block128;
using Tessel::CipherId;

constexpr std::uint64_t FIRST_UNIT = 8388600; // the LRW index wraps inside the request
constexpr std::uint32_t UNITS = 20;           // more than one batch of units

// A named 16-byte secret.
struct Secret {
    std::string name;
    std::array<std::uint8_t, 16> bytes;
};

void AddWindows(std::vector<Secret>& secrets, const std::string& name, const std::uint8_t* p, std::size_t n)
{
    for (std::size_t at = 0; at + 16 <= n; ++at) {
        Secret s{name + " bytes " + std::to_string(at) + "..", {}};
        std::memcpy(s.bytes.data(), p + at, 16);
        secrets.push_back(std::move(s));
    }
}

// A block of zeros (the LRW tweak of index 0) is no secret.
void AddBlock(std::vector<Secret>& secrets, const std::string& name, const Block128& b)
{
    if (b.lo == 0 && b.hi == 0)
        return;
    Secret s{name, {}};
    Tessel::StoreBlock128(b, s.bytes.data());
    secrets.push_back(std::move(s));
}

// The key schedule of a cipher for a key: every round key of AES-256 (both directions), the
// subkeys of Twofish-256.
void AddSchedule(std::vector<Secret>& secrets, CipherId cipher, const std::string& name, const Buffer& key)
{
    if (cipher == Tessel::CIPHER_AES256) {
        auto ctx = std::make_unique<Tessel::Aes256Context>();
        Tessel::SetKey(*ctx, key.data());
        for (int r = 0; r < 15; ++r) {
            AddWindows(secrets, name + " encryption round key " + std::to_string(r), ctx->encryptionKeys[r], 16);
            AddWindows(secrets, name + " decryption round key " + std::to_string(r), ctx->decryptionKeys[r], 16);
        }
        Base::SecureZeroObject(*ctx);
    } else {
        auto ctx = std::make_unique<Tessel::Twofish256Context>();
        Tessel::SetKey(*ctx, key.data());
        const auto* subkeys = reinterpret_cast<const std::uint8_t*>(ctx->subkeys);
        AddWindows(secrets, name + " subkeys", subkeys, sizeof ctx->subkeys);
        Base::SecureZeroObject(*ctx);
    }
}

// An engine with random keys and everything secret about it.
struct Case {
    std::string name;
    std::unique_ptr<Tessel::SectorCipher> engine;
    std::vector<Secret> secrets;
    Buffer header; // the decrypted header the keys come from
};

Case MakeXts(CipherId cipher, std::mt19937_64& random)
{
    Case c;
    c.name = cipher == Tessel::CIPHER_AES256 ? "XTS-AES-256" : "XTS-Twofish-256";
    const Buffer dataKey = RandomBytes(random, 32), tweakKey = RandomBytes(random, 32);
    const Block128 base{random(), random()};
    c.header = V4HeaderWith(dataKey, tweakKey, base);
    AddWindows(c.secrets, "data key", dataKey.data(), 32);
    AddWindows(c.secrets, "tweak key", tweakKey.data(), 32);
    AddSchedule(c.secrets, cipher, "data key", dataKey);
    AddSchedule(c.secrets, cipher, "tweak key", tweakKey);
    // The tweak values and the tweaks of every block: T_j = E_K2(base + u) * x^j.
    Buffer tweaks(16 * UNITS);
    for (std::uint32_t k = 0; k < UNITS; ++k) {
        const Block128 value = Tessel::Add64(base, FIRST_UNIT + k);
        AddBlock(c.secrets, "tweak value of unit " + std::to_string(k), value);
        Tessel::StoreBlock128(value, tweaks.data() + 16 * k);
    }
    ReferenceEcb(cipher, false, tweakKey.data(), tweaks.data(), tweaks.size());
    for (std::uint32_t k = 0; k < UNITS; ++k) {
        Block128 t = Tessel::LoadBlock128(tweaks.data() + 16 * k);
        for (int j = 0; j < 32; ++j, t = Tessel::MulX(t))
            AddBlock(c.secrets, "tweak of unit " + std::to_string(k) + " block " + std::to_string(j), t);
    }
    return c;
}

Case MakeLrw(CipherId cipher, std::mt19937_64& random)
{
    Case c;
    c.name = cipher == Tessel::CIPHER_AES256 ? "LRW-AES-256" : "LRW-Twofish-256";
    const Buffer dataKey = RandomBytes(random, 32), tweakKey = RandomBytes(random, 16);
    c.header = V3HeaderWith(dataKey, tweakKey);
    AddWindows(c.secrets, "data key", dataKey.data(), 32);
    AddSchedule(c.secrets, cipher, "data key", dataKey);
    // K2 and its multiples by x^j (K2 itself for j = 0), and the tweak K2 * I of every block.
    const Block128 k2 = Tessel::LoadBlock128(tweakKey.data());
    Block128 power = k2;
    for (int j = 0; j < 128; ++j, power = Tessel::MulX(power))
        AddBlock(c.secrets, "tweak key times x^" + std::to_string(j), power);
    for (std::uint32_t k = 0; k < UNITS; ++k) {
        const std::uint64_t first = ((FIRST_UNIT + k) % (std::uint64_t{1} << 23)) * 32;
        for (std::uint64_t j = 0; j < 32; ++j)
            AddBlock(c.secrets, "tweak of unit " + std::to_string(k) + " block " + std::to_string(j),
                     GfMultiply(k2, {first + j, 0}));
    }
    return c;
}

// Builds the engine of a case from its header (the key setup).
void BuildEngine(Case& c)
{
    const bool aes = c.name.find("AES") != std::string::npos;
    if (c.name.starts_with("XTS")) {
        const Tessel::KeyMaterialV4 keys(c.header.data());
        if (aes)
            c.engine = std::make_unique<Tessel::XtsSectorCipher<Tessel::Aes256Context>>(keys);
        else
            c.engine = std::make_unique<Tessel::XtsSectorCipher<Tessel::Twofish256Context>>(keys);
    } else {
        const Tessel::KeyMaterialV3 keys(c.header.data());
        if (aes)
            c.engine = std::make_unique<Tessel::LrwSectorCipher<Tessel::Aes256Context>>(keys);
        else
            c.engine = std::make_unique<Tessel::LrwSectorCipher<Tessel::Twofish256Context>>(keys);
    }
}

std::vector<Case> AllCases(std::mt19937_64& random)
{
    std::vector<Case> cases;
    for (const CipherId cipher : {Tessel::CIPHER_AES256, Tessel::CIPHER_TWOFISH256}) {
        cases.push_back(MakeXts(cipher, random));
        cases.push_back(MakeLrw(cipher, random));
    }
    return cases;
}

// One engine operation over the request.
void RunOp(Tessel::SectorCipher& engine, Op op, Buffer& source, Buffer& destination)
{
    switch (op) {
    case Op::Encrypt:
        engine.Encrypt(FIRST_UNIT, UNITS, source.data(), destination.data());
        break;
    case Op::Decrypt:
        engine.Decrypt(FIRST_UNIT, UNITS, source.data(), destination.data());
        break;
    case Op::EncryptInPlace:
        engine.EncryptInPlace(FIRST_UNIT, UNITS, source.data());
        break;
    case Op::DecryptInPlace:
        engine.DecryptInPlace(FIRST_UNIT, UNITS, source.data());
        break;
    }
}

// The secrets found in the registers, one line each; empty when none is there.
std::string Leaks(const std::vector<Secret>& secrets, const VectorRegisters& registers)
{
    std::string found;
    for (const Secret& s : secrets) {
        const std::string where = FindInRegisters(registers, s.bytes.data());
        if (!where.empty())
            found += "  " + s.name + " in " + where + "\n";
    }
    return found;
}

// The secrets found anywhere in memory, 16 bytes at any offset; empty when none is there.
std::string Leaks(const std::vector<Secret>& secrets, const std::uint8_t* memory, std::size_t size)
{
    std::string found;
    for (const Secret& s : secrets)
        for (std::size_t at = 0; at + 16 <= size; ++at)
            if (std::memcmp(memory + at, s.bytes.data(), 16) == 0)
                found += "  " + s.name + " at byte " + std::to_string(at) + "\n";
    return found;
}

TEST(VectorRegisterWipe, KeySetupAndSectorWorkLeaveNoSecretInTheCallersRegisters)
{
    int count = 0, width = 0;
    if (SelectVectorDump(count, width) == nullptr)
        GTEST_SKIP() << "the register dump is written for x86-64";
    std::mt19937_64 random(21);
    std::vector<Case> cases = AllCases(random);
    Buffer source = RandomBytes(random, 512 * UNITS), destination(512 * UNITS);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        for (Case& c : cases) {
            SCOPED_TRACE(std::string(LevelName(level)) + " " + c.name);
            EXPECT_EQ("", Leaks(c.secrets, RegistersAfter([&] { BuildEngine(c); }))) << "after the key setup";
            for (const Op op : ALL_OPS)
                EXPECT_EQ("", Leaks(c.secrets, RegistersAfter([&] { RunOp(*c.engine, op, source, destination); })))
                    << "after " << OpName(op);
        }
    }
}

// Each 16-byte window of the bytes, as they are and with every 32-bit word byte-swapped (the order
// the SHA-256 code holds words in).
void AddWordWindows(std::vector<Secret>& secrets, const std::string& name, const std::uint8_t* p, std::size_t n)
{
    AddWindows(secrets, name, p, n);
    Buffer swapped(p, p + n);
    for (std::size_t i = 0; i + 4 <= n; i += 4)
        std::swap(swapped[i], swapped[i + 3]), std::swap(swapped[i + 1], swapped[i + 2]);
    AddWindows(secrets, name + " (word-swapped)", swapped.data(), n);
}

// One fast-path entry over inputs made for it, and what it must not leave behind.
struct EntryCase {
    std::string name;
    std::function<void()> call;
    const std::vector<Secret>* secrets;
};

TEST(VectorRegisterWipe, EveryFastPathEntryClearsTheRegistersItUsed)
{
    int count = 0, width = 0;
    if (SelectVectorDump(count, width) == nullptr)
        GTEST_SKIP() << "the register dump is written for x86-64";
    std::mt19937_64 random(1621);
    const Buffer aesKey = RandomBytes(random, 32), twofishKey = RandomBytes(random, 32);
    auto aes = std::make_unique<Tessel::Aes256Context>();
    auto twofish = std::make_unique<Tessel::Twofish256Context>();
    Tessel::SetKey(*aes, aesKey.data());
    Tessel::SetKey(*twofish, twofishKey.data());
    constexpr std::size_t N = 3; // units
    const Buffer tweaks = RandomBytes(random, 16 * N), bases = RandomBytes(random, 16 * N);
    const Buffer offsets = RandomBytes(random, 16 * 32), input = RandomBytes(random, 512 * N);
    Buffer output(512 * N), counter = RandomBytes(random, 16);

    // What a cipher's entries must not leave: the schedule, the tweaks of XTS and LRW.
    std::vector<Secret> aesSecrets, twofishSecrets;
    for (auto* secrets : {&aesSecrets, &twofishSecrets}) {
        for (std::size_t u = 0; u < N; ++u) {
            Block128 t = Tessel::LoadBlock128(tweaks.data() + 16 * u);
            for (int j = 0; j < 32; ++j, t = Tessel::MulX(t))
                AddBlock(*secrets, "XTS tweak " + std::to_string(u) + "." + std::to_string(j), t);
            for (int j = 0; j < 32; ++j)
                AddBlock(*secrets, "LRW tweak " + std::to_string(u) + "." + std::to_string(j),
                         Tessel::Xor(Tessel::LoadBlock128(bases.data() + 16 * u),
                                     Tessel::LoadBlock128(offsets.data() + 16 * j)));
        }
        for (int j = 0; j < 32; ++j)
            AddBlock(*secrets, "LRW offset " + std::to_string(j), Tessel::LoadBlock128(offsets.data() + 16 * j));
    }
    AddSchedule(aesSecrets, Tessel::CIPHER_AES256, "key", aesKey);
    AddSchedule(twofishSecrets, Tessel::CIPHER_TWOFISH256, "key", twofishKey);

    // SHA-256: HMAC key states (chaining values after K0 xor ipad and opad) and what comes out.
    Tessel::Sha256Context inner, outer;
    const Buffer ipad = RandomBytes(random, 64), opad = RandomBytes(random, 64);
    Tessel::Begin(inner);
    Tessel::Update(inner, ipad.data(), 64);
    Tessel::Begin(outer);
    Tessel::Update(outer, opad.data(), 64);
    Buffer u = RandomBytes(random, 64), t = RandomBytes(random, 64), T = RandomBytes(random, 32);
    std::uint32_t chaining[8], state[8]; // the compress entry works on state, a copy of chaining
    std::memcpy(chaining, inner.hash, sizeof chaining);
    const Buffer rest = RandomBytes(random, 20); // the password's bytes after its whole blocks
    const auto restLength = static_cast<std::uint32_t>(rest.size());
    std::vector<Secret> shaSecrets;
    AddWordWindows(shaSecrets, "inner key state", reinterpret_cast<const std::uint8_t*>(inner.hash), 32);
    AddWordWindows(shaSecrets, "outer key state", reinterpret_cast<const std::uint8_t*>(outer.hash), 32);
    AddWordWindows(shaSecrets, "key block", ipad.data(), 64);
    // The outputs, computed by the portable code first.
    std::vector<Secret> shaOutputs = shaSecrets;
    {
        const ScopedCryptoLevel portable(Tessel::CryptoLevel::Portable);
        Tessel::Sha256Context c = inner;
        Tessel::Update(c, ipad.data(), 64); // one more block from the key state: the compress entry
        AddWordWindows(shaOutputs, "chaining value after a block", reinterpret_cast<const std::uint8_t*>(c.hash), 32);
    }

    for (const Tessel::CryptoLevel level : FastLevels()) {
        const ScopedCryptoLevel scope(level);
        const Tessel::detail::AesKernels* a = Tessel::detail::AesFast();
        const Tessel::detail::TwofishKernels* f = Tessel::detail::TwofishFast();
        const Tessel::detail::Sha256Kernels* h = Tessel::detail::Sha256Fast();
        const std::uint8_t *in = input.data(), *tw = tweaks.data(), *ba = bases.data(), *of = offsets.data();
        std::uint8_t* o = output.data();
        std::vector<EntryCase> entries;
        if (a) {
            const std::vector<Secret>* s = &aesSecrets;
            entries.insert(entries.end(),
                           {
                               {"aes encrypt", [&] { a->encrypt(*aes, in, o); }, s},
                               {"aes encryptXor", [&] { a->encryptXor(*aes, in, in + 16, o); }, s},
                               {"aes decrypt", [&] { a->decrypt(*aes, in, o); }, s},
                               {"aes decryptXor", [&] { a->decryptXor(*aes, in + 16, in, o); }, s},
                               {"aes encryptBlocks", [&] { a->sectors.encryptBlocks(*aes, in, o, 31); }, s},
                               {"aes xtsEncrypt", [&] { a->sectors.xtsEncrypt(*aes, tw, in, o, N); }, s},
                               {"aes xtsDecrypt", [&] { a->sectors.xtsDecrypt(*aes, tw, in, o, N); }, s},
                               {"aes lrwEncrypt", [&] { a->sectors.lrwEncrypt(*aes, ba, of, in, o, N); }, s},
                               {"aes lrwDecrypt", [&] { a->sectors.lrwDecrypt(*aes, ba, of, in, o, N); }, s},
                               {"aes ctr", [&] { a->ctr(*aes, counter.data(), o, 37); }, s},
                           });
        }
        if (f) {
            const std::vector<Secret>* s = &twofishSecrets;
            entries.insert(entries.end(),
                           {
                               {"twofish encryptBlocks", [&] { f->sectors.encryptBlocks(*twofish, in, o, 31); }, s},
                               {"twofish xtsEncrypt", [&] { f->sectors.xtsEncrypt(*twofish, tw, in, o, N); }, s},
                               {"twofish xtsDecrypt", [&] { f->sectors.xtsDecrypt(*twofish, tw, in, o, N); }, s},
                               {"twofish lrwEncrypt", [&] { f->sectors.lrwEncrypt(*twofish, ba, of, in, o, N); }, s},
                               {"twofish lrwDecrypt", [&] { f->sectors.lrwDecrypt(*twofish, ba, of, in, o, N); }, s},
                           });
        }
        if (h) {
            entries.insert(
                entries.end(),
                {
                    {"sha256 compress", [&] { h->compress(state, ipad.data(), 1); }, &shaOutputs},
                    {"sha256 pbkdf2Rounds", [&] { h->pbkdf2Rounds(inner.hash, outer.hash, u.data(), t.data(), 2, 3); },
                     &shaSecrets},
                    {"sha256 v3Rounds",
                     [&] { h->v3Rounds(chaining, rest.data(), restLength, 64 + restLength, T.data(), 3); },
                     &shaSecrets},
                });
        }
        for (const EntryCase& e : entries) {
            SCOPED_TRACE(std::string(LevelName(level)) + " " + e.name);
            std::memcpy(state, chaining, sizeof state);
            const VectorRegisters registers = RegistersAfter(e.call);
            std::vector<Secret> secrets = *e.secrets;
            // The outputs the hash entries just wrote are secret too.
            if (e.name == "sha256 pbkdf2Rounds") {
                AddWordWindows(secrets, "U", u.data(), 64);
                AddWordWindows(secrets, "T", t.data(), 64);
            } else if (e.name == "sha256 v3Rounds") {
                AddWordWindows(secrets, "T", T.data(), 32);
            }
            EXPECT_EQ("", Leaks(secrets, registers));
        }
    }
    Base::SecureZeroObject(*aes);
    Base::SecureZeroObject(*twofish);
}

TEST(VectorRegisterWipe, DerivationsAndHeadersLeaveNoSecretInTheCallersRegisters)
{
    int count = 0, width = 0;
    if (SelectVectorDump(count, width) == nullptr)
        GTEST_SKIP() << "the register dump is written for x86-64";
    std::mt19937_64 random(1622);
    const auto password = Bytes("forty bytes of password, long enough....");
    const auto length = static_cast<std::uint32_t>(password.size());
    const Buffer salt = RandomBytes(random, 64), message = RandomBytes(random, 100);
    std::vector<Secret> passwordSecrets;
    AddWindows(passwordSecrets, "password", password.data(), password.size());

    // Sealed headers of both formats and what opens them; the volume keys are header bytes 32..112.
    struct Sealed {
        std::string name;
        std::uint8_t format;
        CipherId cipher;
        Header sealed;
        Tessel::HeaderUnlockResult unlocked;
        std::vector<Secret> secrets;
    };
    std::vector<Sealed> headers;
    for (const auto& [format, cipher] : {std::pair{Tessel::HEADER_FORMAT_V4, Tessel::CIPHER_AES256},
                                         std::pair{Tessel::HEADER_FORMAT_V3, Tessel::CIPHER_TWOFISH256}}) {
        Sealed h{format == Tessel::HEADER_FORMAT_V4 ? "V4" : "V3", format, cipher, {}, {}, passwordSecrets};
        const Header open = MakeDecryptedHeader(format, 7 + cipher);
        h.sealed = Seal(open, format, cipher, password);
        Header copy = h.sealed;
        EXPECT_TRUE(Tessel::UnlockHeader(copy.data(), password.data(), length, h.unlocked));
        AddWindows(h.secrets, "volume keys", open.data() + 32, 81);
        AddWindows(h.secrets, "header key", h.unlocked.headerKey, 32);
        if (format == Tessel::HEADER_FORMAT_V4)
            AddWindows(h.secrets, "header IV", h.unlocked.headerIv, 16);
        headers.push_back(std::move(h));
    }

    std::uint8_t out[48];
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        std::vector<EntryCase> entries = {
            {"PBKDF2", [&] { Tessel::Pbkdf2HmacSha256(password.data(), length, salt.data(), 32, 1000, out, 48); },
             &passwordSecrets},
            {"DeriveKeyV3", [&] { Tessel::DeriveKeyV3(password.data(), length, salt.data(), 64, out, 32, 1000); },
             &passwordSecrets},
            {"HMAC", [&] { Tessel::HmacSha256(password.data(), length, message.data(), 100, out); }, &passwordSecrets},
        };
        for (const Sealed& h : headers) {
            const auto* hp = &h;
            entries.push_back({"UnlockHeader " + h.name,
                               [hp, &password, length] {
                                   Header copy = hp->sealed;
                                   Tessel::HeaderUnlockResult result{};
                                   Tessel::UnlockHeader(copy.data(), password.data(), length, result);
                                   Base::SecureZeroObject(result);
                               },
                               &h.secrets});
            entries.push_back({"OpenHeader " + h.name,
                               [hp] {
                                   Header copy = hp->sealed;
                                   if (hp->format == Tessel::HEADER_FORMAT_V4)
                                       Tessel::OpenHeaderV4(copy.data(), hp->unlocked.headerKey, hp->unlocked.headerIv,
                                                            hp->cipher);
                                   else
                                       Tessel::OpenHeaderV3(copy.data(), hp->unlocked.headerKey, hp->cipher);
                               },
                               &h.secrets});
        }
        for (const EntryCase& e : entries) {
            SCOPED_TRACE(std::string(LevelName(level)) + " " + e.name);
            const VectorRegisters registers = RegistersAfter(e.call);
            std::vector<Secret> secrets = *e.secrets;
            if (!e.name.starts_with("UnlockHeader") && !e.name.starts_with("OpenHeader"))
                AddWindows(secrets, "output", out, e.name == "PBKDF2" ? 48 : 32); // what was just derived
            EXPECT_EQ("", Leaks(secrets, registers));
        }
    }
}

// The register state the system saved for a thread stopped right after sector work (what a core
// dump holds), read through ptrace from a child. Searched as a whole, 16 bytes at any offset: the
// state keeps the 128-bit lanes of every register whole.
TEST(VectorRegisterWipe, SavedRegisterStateOfAThreadStoppedAfterSectorWorkHoldsNoSecret)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the saved register state is read as x86-64 XSAVE state";
#else
    std::mt19937_64 random(2121);
    std::vector<Case> cases = AllCases(random);
    Buffer source = RandomBytes(random, 512 * UNITS), destination(512 * UNITS);
    for (const Tessel::CryptoLevel level : SupportedLevels()) {
        const ScopedCryptoLevel scope(level);
        for (Case& c : cases) {
            SCOPED_TRACE(std::string(LevelName(level)) + " " + c.name);
            BuildEngine(c);
            for (const Op op : ALL_OPS) {
                const pid_t child = fork();
                ASSERT_NE(-1, child);
                if (child == 0) {
                    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                        _exit(2);
                    RunOp(*c.engine, op, source, destination);
                    raise(SIGSTOP);
                    _exit(0);
                }
                int status = 0;
                const bool stopped = waitpid(child, &status, 0) == child && WIFSTOPPED(status);
                alignas(64) static std::uint8_t state[32768];
                std::memset(state, 0, sizeof state);
                iovec io{state, sizeof state};
                const long got =
                    stopped ? ptrace(PTRACE_GETREGSET, child, reinterpret_cast<void*>(NT_X86_XSTATE), &io) : -1;
                if (!WIFEXITED(status)) {
                    kill(child, SIGKILL);
                    waitpid(child, nullptr, 0);
                }
                if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
                    GTEST_SKIP() << "this system does not let a process be traced by its parent";
                ASSERT_TRUE(stopped && WSTOPSIG(status) == SIGSTOP) << "status " << status;
                ASSERT_EQ(0, got) << "PTRACE_GETREGSET NT_X86_XSTATE";
                EXPECT_EQ("", Leaks(c.secrets, state, io.iov_len)) << "after " << OpName(op);
            }
        }
    }
#endif
}

} // namespace
