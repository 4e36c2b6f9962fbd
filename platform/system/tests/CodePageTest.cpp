#include "platform/system/CodePage.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> ToAnsi(const std::string& utf8)
{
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
};

TEST(CodePage, Utf8ToWindows1252)
{
    const AnsiCase cases[] = {
        {"ascii", "Secret 123!", {'S', 'e', 'c', 'r', 'e', 't', ' ', '1', '2', '3', '!'}},
        {"latin-1 range", "\xC3\xA9\xC3\x9F\xC3\xBF", {0xE9, 0xDF, 0xFF}},
        {"1252 specials", "\xE2\x82\xAC\xE2\x84\xA2\xC5\xA0\xC6\x92", {0x80, 0x99, 0x8A, 0x83}},
        {"not in the code page", "a\xC5\x81" "b\xD0\x96", {'a', '?', 'b', '?'}},
        {"four-byte character", "x\xF0\x9F\x94\x91y", {'x', '?', 'y'}},
        {"C1 control the page leaves undefined", "\xC2\x81", {'?'}},
        {"stray continuation and bad lead", "\x80\xFF" "a", {'?', '?', 'a'}},
        {"overlong and surrogate", "\xC0\xAF\xED\xA0\x80", {'?', '?', '?', '?', '?'}},
        {"truncated sequence at the end", "ab\xE2\x82", {'a', 'b', '?'}},
        {"empty", "", {}},
    };
    for (const AnsiCase& c : cases)
        EXPECT_EQ(ToAnsi(c.utf8), c.ansi) << c.name;
}

TEST(CodePage, ShortBufferGetsAPrefixAndTheFullLength)
{
    const std::string text = "\xC3\xA9t\xC3\xA9!";
    std::uint8_t out[3] = {0, 0, 0};
    EXPECT_EQ(Platform::Utf8ToAnsi(text.data(), text.size(), out, 2), 4u);
    EXPECT_EQ(out[0], 0xE9);
    EXPECT_EQ(out[1], 't');
    EXPECT_EQ(out[2], 0); // nothing past capacity
    EXPECT_EQ(Platform::Utf8ToAnsi(text.data(), text.size(), nullptr, 0), 4u);
}

TEST(CodePage, EveryDefinedByteRoundTrips)
{
    const std::uint8_t undefined[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
    for (unsigned b = 1; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        char utf8[3];
        const std::size_t n = Platform::AnsiToUtf8(&byte, 1, utf8, sizeof utf8);
        ASSERT_LE(n, sizeof utf8);
        std::uint8_t back = 0;
        ASSERT_EQ(Platform::Utf8ToAnsi(utf8, n, &back, 1), 1u);
        const bool isUndefined = std::find(std::begin(undefined), std::end(undefined), byte) != std::end(undefined);
        EXPECT_EQ(back, isUndefined ? '?' : byte) << b;
    }
    const std::uint8_t euro = 0x80;
    char utf8[3];
    ASSERT_EQ(Platform::AnsiToUtf8(&euro, 1, utf8, 3), 3u);
    EXPECT_EQ(std::string(utf8, 3), "\xE2\x82\xAC");
}

} // namespace
