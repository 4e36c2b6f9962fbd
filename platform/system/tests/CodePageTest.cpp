/*
 * Checks the conversion between UTF-8 and the one-byte Windows-1252 page, in both directions, and
 * the two queries that tell whether a text would lose characters. A table pairs texts with their
 * expected bytes, and the other tests cover the list of lost characters, short buffers and the
 * round trip of single bytes.
 */
#include "platform/system/CodePage.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> ToAnsi(const std::string& utf8)
{
    // As many bytes as the input are enough: each character takes at least one byte in UTF-8 and
    // gives one byte here.
    std::vector<std::uint8_t> out(utf8.size());
    const std::size_t n = Platform::Utf8ToAnsi(utf8.data(), utf8.size(), out.data(), out.size());
    EXPECT_LE(n, out.size());
    out.resize(n);
    return out;
}

struct AnsiCase {
    const char* name;
    std::string utf8;
    std::vector<std::uint8_t> ansi;
    bool representable; // converted without loss
};

TEST(CodePage, Utf8ToWindows1252)
{
    // A '?' in the result does not prove a loss, as the question mark's own case shows, hence the
    // separate flag. Malformed input is replaced byte by byte (the overlong and surrogate case
    // turns five bytes into five marks), but the truncated two-byte tail gives a single mark.
    const AnsiCase cases[] = {
        {"ascii", "Secret 123!", {'S', 'e', 'c', 'r', 'e', 't', ' ', '1', '2', '3', '!'}, true},
        {"latin-1 accents", "\xC3\xA9\xC3\x9F\xC3\xBF\xC3\x80", {0xE9, 0xDF, 0xFF, 0xC0}, true},
        {"1252 specials", "\xE2\x82\xAC\xE2\x84\xA2\xC5\xA0\xC6\x92\xC5\xB8", {0x80, 0x99, 0x8A, 0x83, 0x9F}, true},
        {"the five bytes the page leaves undefined",
         "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D",
         {0x81, 0x8D, 0x8F, 0x90, 0x9D},
         true},
        {"C1 controls the page defines otherwise", "\xC2\x80\xC2\x9F", {'?', '?'}, false},
        {"Cyrillic", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", {'?', '?', '?', '?', '?', '?'}, false},
        {"CJK", "\xE5\xAF\x86\xE7\xA0\x81", {'?', '?'}, false},
        {"emoji", "x\xF0\x9F\x94\x91y", {'x', '?', 'y'}, false},
        {"one character outside among others",
         "a\xC5\x81"
         "b",
         {'a', '?', 'b'},
         false},
        {"stray continuation and bad lead",
         "\x80\xFF"
         "a",
         {'?', '?', 'a'},
         false},
        {"overlong and surrogate", "\xC0\xAF\xED\xA0\x80", {'?', '?', '?', '?', '?'}, false},
        {"truncated sequence at the end", "ab\xE2\x82", {'a', 'b', '?'}, false},
        {"a question mark itself", "?", {'?'}, true},
        {"empty", "", {}, true},
    };
    for (const AnsiCase& c : cases) {
        EXPECT_EQ(ToAnsi(c.utf8), c.ansi) << c.name;
        EXPECT_EQ(Platform::IsAnsiRepresentable(c.utf8.data(), c.utf8.size()), c.representable) << c.name;
        EXPECT_EQ(Platform::UnrepresentableCharacters(c.utf8.data(), c.utf8.size()).empty(), c.representable) << c.name;
    }
}

TEST(CodePage, UnrepresentableCharactersAreListedOnce)
{
    const std::string text = "\xD0\x96"
                             "a\xE4\xB8\xAD\xD0\x96\xC3\xA9\xFF\xE4\xB8\xAD";
    // Two characters occur twice and are listed once, in order of first appearance; the accented
    // letter fits the page and is left out, and the stray 0xFF is listed as U+FFFD.
    EXPECT_EQ(Platform::UnrepresentableCharacters(text.data(), text.size()), "\xD0\x96\xE4\xB8\xAD\xEF\xBF\xBD");
}

TEST(CodePage, ShortBufferGetsAPrefixAndTheFullLength)
{
    const std::string text = "\xC3\xA9t\xC3\xA9!";
    std::uint8_t out[3] = {0, 0, 0};
    // Six bytes hold four characters, so the result is 4 although only two bytes may be written.
    EXPECT_EQ(Platform::Utf8ToAnsi(text.data(), text.size(), out, 2), 4u);
    EXPECT_EQ(out[0], 0xE9);
    EXPECT_EQ(out[1], 't');
    EXPECT_EQ(out[2], 0); // nothing past capacity
    EXPECT_EQ(Platform::Utf8ToAnsi(text.data(), text.size(), nullptr, 0), 4u);
}

TEST(CodePage, EveryByteRoundTrips)
{
    for (unsigned b = 1; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        char utf8[3];
        const std::size_t n = Platform::AnsiToUtf8(&byte, 1, utf8, sizeof utf8);
        ASSERT_LE(n, sizeof utf8);
        EXPECT_TRUE(Platform::IsAnsiRepresentable(utf8, n)) << b;
        std::uint8_t back = 0;
        ASSERT_EQ(Platform::Utf8ToAnsi(utf8, n, &back, 1), 1u);
        EXPECT_EQ(back, byte) << b;
    }
    const std::uint8_t bytes[] = {0x80, 0x81, 0x9D};
    char utf8[8];
    // 0x80 becomes three bytes, 0x81 and 0x9D two each: 3 + 2 + 2 = 7.
    ASSERT_EQ(Platform::AnsiToUtf8(bytes, sizeof bytes, utf8, sizeof utf8), 7u);
    EXPECT_EQ(std::string(utf8, 7), "\xE2\x82\xAC\xC2\x81\xC2\x9D");
}

} // namespace
