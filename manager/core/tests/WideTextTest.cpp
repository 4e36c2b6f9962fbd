/*
 * Checks the UTF-8 and UTF-16 conversions in both directions, and that malformed UTF-8 is refused.
 */
#include "manager/core/WideText.h"

#include <gtest/gtest.h>

namespace {

TEST(WideText, ConvertsBothWays)
{
    const std::string utf8 = "C:\\a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x92";
    std::u16string wide;
    ASSERT_TRUE(Utf8ToUtf16(utf8, wide));
    EXPECT_EQ(wide, u"C:\\a\u00E9\u20AC\U0001F512");
    // Six characters of one unit each, and a surrogate pair for the last.
    EXPECT_EQ(wide.size(), 8u);
    EXPECT_EQ(Utf16ToUtf8(wide), utf8);
    // A lone surrogate becomes U+FFFD.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

TEST(WideText, RefusesMalformedUtf8)
{
    // Stray continuation, two overlong forms, a surrogate, beyond U+10FFFF, cut short, invalid
    // byte.
    const char* bad[] = {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "a\xFF"};
    for (const char* text : bad) {
        std::u16string out;
        EXPECT_FALSE(Utf8ToUtf16(text, out)) << text;
        EXPECT_FALSE(IsValidUtf8(text)) << text;
    }
    EXPECT_TRUE(IsValidUtf8("\xF4\x8F\xBF\xBF"));
}

} // namespace
