/*
 * Rates a password's strength and generates random ones. Both work from sets of characters: the
 * rating adds up the sizes of the classes that occur in the text, while generation merges the
 * chosen sets into one pool and draws from it by random number.
 */
#include "manager/core/PasswordGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/SecureZero.h"

namespace {

constexpr std::string_view UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view LOWER = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view DIGITS = "0123456789";
// The 33 printable 7-bit characters that are neither letters nor digits, space first.
constexpr std::string_view SPECIAL = " `~!@#$%^&*()_+-={}[]\"':;<>,.?/|\\";
constexpr std::string_view HARD_TO_READ = "0OlI1!|`'";
static_assert(SPECIAL.size() == 33);
static_assert(HARD_TO_READ.size() == 9);

enum CharacterClass { CLASS_UPPER, CLASS_LOWER, CLASS_DIGITS, CLASS_SPECIAL, CLASS_OTHER, CLASS_COUNT };
// In the order of the enum. The first four classes make up the 95 printable ASCII characters, and
// the remaining 256 - 95 = 161 byte values count as other.
constexpr std::array<int, CLASS_COUNT> CLASS_SIZE = {26, 26, 10, 33, 161};

CharacterClass ClassOf(unsigned char c)
{
    auto in = [c](std::string_view set) { return set.find(static_cast<char>(c)) != std::string_view::npos; };
    if (in(UPPER))
        return CLASS_UPPER;
    if (in(LOWER))
        return CLASS_LOWER;
    if (in(DIGITS))
        return CLASS_DIGITS;
    if (in(SPECIAL))
        return CLASS_SPECIAL;
    return CLASS_OTHER;
}

} // namespace

std::int32_t PasswordStrengthBits(const char* text, std::int32_t length)
{
    if (length <= 0)
        return 0;
    std::array<bool, CLASS_COUNT> seen{};
    for (std::int32_t i = 0; i < length; ++i)
        seen[ClassOf(static_cast<unsigned char>(text[i]))] = true;
    int poolSize = 0;
    for (int c = 0; c < CLASS_COUNT; ++c)
        if (seen[c])
            poolSize += CLASS_SIZE[c];
    // Length times log2 of the pool, rounded up. "abc123" has a pool of 26 + 10 = 36, and 6 * 5.17
    // = 31.02 gives 32 bits. The pool is never 0 here, since a non-empty text marks at least one
    // class.
    return static_cast<std::int32_t>(std::ceil(std::log(poolSize) / std::log(2.0) * length));
}

std::int32_t GeneratePassword(char* out, std::int32_t length, std::uint32_t options,
                              Tessel::IRandomGenerator& generator, std::string_view custom)
{
    // The pool is a set of byte values; laid out in ascending order of the bytes as signed numbers.
    std::array<bool, 256> inPool{};
    // Marking bytes in a table makes duplicates harmless: a character in both a class and the
    // custom set enters the pool once.
    auto add = [&inPool](std::string_view set) {
        for (char c : set)
            inPool[static_cast<unsigned char>(c)] = true;
    };
    if (options & PASSWORD_UPPER)
        add(UPPER);
    if (options & PASSWORD_LOWER)
        add(LOWER);
    if (options & PASSWORD_DIGITS)
        add(DIGITS);
    if (options & PASSWORD_SPECIAL)
        add(SPECIAL);
    if (options & PASSWORD_CUSTOM)
        add(custom);
    // Comes after the additions, so it also takes these characters out of the custom set.
    if (options & PASSWORD_EASY_TO_READ)
        for (char c : HARD_TO_READ)
            inPool[static_cast<unsigned char>(c)] = false;

    std::vector<char> pool;
    // Bytes 128 to 255 come first as negative values, then 0 to 127. The order decides which
    // character a given random number selects.
    for (int v = -128; v <= 127; ++v)
        if (inPool[static_cast<unsigned char>(static_cast<signed char>(v))])
            pool.push_back(static_cast<char>(v));
    if (pool.empty())
        return 0;

    std::uint8_t random[4];
    for (std::int32_t i = 0; i < length; ++i) {
        if (!generator.Generate(random, sizeof random))
            break;
        // Assembled low byte first, whatever the machine's byte order. Bytes E8 03 00 00 give
        // 1000; with upper, lower and digits the pool has 62 entries, 1000 % 62 is 8, and entry 8
        // is '8'.
        const std::uint32_t r = static_cast<std::uint32_t>(random[0]) | static_cast<std::uint32_t>(random[1]) << 8 |
                                static_cast<std::uint32_t>(random[2]) << 16 |
                                static_cast<std::uint32_t>(random[3]) << 24;
        out[i] = pool[r % pool.size()];
    }
    Base::SecureZero(random, sizeof random);
    return 0;
}
