/*
 * Checks PasswordStrengthBits against known values, and GeneratePassword with generators whose
 * bytes the tests choose or record. The password tests rest on one rule: a character takes four
 * random bytes as a little-endian number, and its remainder by the pool size is the index into the
 * sorted pool. Indices writes such numbers and Draw feeds them through a ScriptedGenerator, so
 * counting up from 0 spells out the whole pool. SequenceGenerator keeps the sizes requested, which
 * shows whether anything was drawn at all.
 */
#include "manager/core/PasswordGenerator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testing/TestRandom.h"

using ManagerTest::ScriptedGenerator;
using ManagerTest::SequenceGenerator;

namespace {

struct StrengthCase {
    const char* name;
    std::string text;
    int bits;
};

TEST(PasswordStrengthBits, ValuesOfTheClassTable)
{
    // The expected values fit length times log2 of the summed sizes of the classes present,
    // rounded up. Three lower-case letters give 3 * 4.70 = 14.1, so 15; two spaces give 2 *
    // log2(33) = 10.09, so 11.
    const StrengthCase cases[] = {
        {"empty", "", 0},
        {"one lower", "a", 5},
        {"three lower", "abc", 15},
        {"eight alphanumeric", "aB3dE5gH", 48},
        {"twenty alphanumeric", "aB3dE5gHaB3dE5gHaB3d", 120},
        {"twelve printable", "aB3$aB3$aB3$", 79},
        {"twenty digits", "01234567890123456789", 67},
        {"one byte above 0x7F", "\x80", 8},
        {"all five classes", "aA1\xff", 32},
        {"space is special", "  ", 11},
        {"control byte is other", std::string("\x01", 1), 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasswordStrengthBits(c.text.data(), static_cast<std::int32_t>(c.text.size())), c.bits) << c.name;
}

TEST(PasswordStrengthBits, OnlyClassesAndLengthMatter)
{
    // Repeating one letter costs nothing in this measure: both texts are four characters from the
    // 26 lower-case ones.
    EXPECT_EQ(PasswordStrengthBits("zzzz", 4), PasswordStrengthBits("abcd", 4));
    EXPECT_EQ(PasswordStrengthBits("a1B!", 4), PasswordStrengthBits("!B1a", 4));
}

// Draws every pool index once: r = 0, 1, 2, ... little-endian.
std::vector<std::uint8_t> Indices(std::uint32_t count)
{
    // Four bytes per number, lowest first: r = 10 becomes 0A 00 00 00.
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t r = 0; r < count; ++r)
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<std::uint8_t>(r >> (8 * b)));
    return bytes;
}

// When length equals the pool size, r mod size is r itself, so the password is the pool in its own
// order.
std::string Draw(std::uint32_t options, std::string_view custom, std::int32_t length)
{
    ScriptedGenerator generator(Indices(static_cast<std::uint32_t>(length)));
    // The extra byte starts as zero and must still be zero after the call, so a write past length
    // that leaves another value is noticed.
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    EXPECT_EQ(GeneratePassword(out.data(), length, options, generator, custom), 0);
    EXPECT_EQ(out.back(), '\0');
    out.pop_back();
    return out;
}

TEST(GeneratePassword, PoolsInSignedByteOrder)
{
    struct Case {
        const char* name;
        std::uint32_t options;
        std::string custom;
        std::string pool; // the whole pool, drawn by indices 0..size-1
    };
    const Case cases[] = {
        {"upper easy to read", PASSWORD_UPPER | PASSWORD_EASY_TO_READ, "", "ABCDEFGHJKLMNPQRSTUVWXYZ"},
        {"digits easy to read", PASSWORD_DIGITS | PASSWORD_EASY_TO_READ, "", "23456789"},
        {"digits", PASSWORD_DIGITS, "", "0123456789"},
        {"lower and digits", PASSWORD_LOWER | PASSWORD_DIGITS, "", "0123456789abcdefghijklmnopqrstuvwxyz"},
        {"special", PASSWORD_SPECIAL, "", " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
        {"special easy to read", PASSWORD_SPECIAL | PASSWORD_EASY_TO_READ, "", " \"#$%&()*+,-./:;<=>?@[\\]^_{}~"},
        {"custom repeated, high bytes first", PASSWORD_CUSTOM, "zz\xe9\x80z", "\x80\xe9z"},
        {"custom ignored without its option", PASSWORD_DIGITS, "xyz", "0123456789"},
        {"custom merges with a class", PASSWORD_CUSTOM | PASSWORD_DIGITS, "9a9", "0123456789a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Draw(c.options, c.custom, static_cast<std::int32_t>(c.pool.size())), c.pool) << c.name;
}

TEST(GeneratePassword, RemainderPicksAndWrapsAround)
{
    // r = 8 and r = 0xFFFFFFFF over the eight digits 2..9: 8 mod 8 = 0 -> '2', 0xFFFFFFFF mod 8 = 7 -> '9'.
    ScriptedGenerator generator({8, 0, 0, 0, 0xff, 0xff, 0xff, 0xff});
    char out[3] = {};
    GeneratePassword(out, 2, PASSWORD_DIGITS | PASSWORD_EASY_TO_READ, generator, "");
    EXPECT_EQ(std::string(out), "29");
}

TEST(GeneratePassword, NothingWrittenOrDrawn)
{
    // These three option sets leave the pool empty: no class, a filter with nothing to filter, and
    // custom characters with an empty text. There is no size to divide by, so no random bytes may
    // be requested.
    for (std::uint32_t options : {0u, PASSWORD_EASY_TO_READ, PASSWORD_CUSTOM}) {
        SequenceGenerator generator;
        char out[9] = {};
        GeneratePassword(out, 8, options, generator, "");
        EXPECT_EQ(std::string(out, 9), std::string(9, '\0')) << options;
        EXPECT_TRUE(generator.requests.empty()) << options;
    }
    // Here the pool is filled and the length is zero.
    SequenceGenerator generator;
    char out[2] = {};
    GeneratePassword(out, 0, PASSWORD_UPPER, generator, "");
    EXPECT_EQ(out[0], '\0');
    EXPECT_TRUE(generator.requests.empty());
}

TEST(GeneratePassword, FourBytesPerCharacterAndStopsWhenGeneratorFails)
{
    SequenceGenerator sequence;
    char out[17] = {};
    GeneratePassword(out, 16, PASSWORD_UPPER | PASSWORD_LOWER, sequence, "");
    EXPECT_EQ(sequence.requests, std::vector<std::size_t>(16, 4));

    // Bytes for two characters only: the third position on stays as the caller left it.
    ScriptedGenerator shortScript({1, 0, 0, 0, 2, 0, 0, 0});
    char partial[6] = {};
    GeneratePassword(partial, 5, PASSWORD_DIGITS, shortScript, "");
    // The explicit length makes the comparison cover the zeros after "12" as well.
    EXPECT_EQ(std::string(partial, 6), std::string("12\0\0\0\0", 6));
    // The third request is the one that fails; positions four and five are not tried.
    EXPECT_EQ(shortScript.calls, 3);
}

} // namespace
