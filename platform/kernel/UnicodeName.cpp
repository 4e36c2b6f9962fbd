/*
 * Converts names between UTF-16 and UTF-8 with strict checks, and compares them without regard to
 * ASCII case. Both converters decode one code point at a time, refuse malformed input and encode
 * the rest. The upcasing and comparing functions share one character rule, for narrow and wide
 * strings alike.
 */
#include "platform/kernel/UnicodeName.h"

#include <cstdint>

namespace Kernel {

// On false, out holds whatever was converted before the bad unit, so callers must not use it.
bool Utf16ToUtf8(std::u16string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        // A NUL would end the name early once it reaches a C interface as a path.
        if (c == 0)
            return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            // Each half carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (std::uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            // The lead byte takes the bits above the low six: 0xE9 becomes C3 A9.
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out)
{
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = std::uint8_t(text[i]);
        std::uint32_t c;
        std::size_t n;
        if (b0 < 0x80) {
            c = b0;
            n = 1;
        } else if ((b0 & 0xE0) == 0xC0) {
            // The lead byte's high bits give the length n, and the mask keeps its share of the
            // code point.
            c = b0 & 0x1F;
            n = 2;
        } else if ((b0 & 0xF0) == 0xE0) {
            c = b0 & 0x0F;
            n = 3;
        } else if ((b0 & 0xF8) == 0xF0) {
            c = b0 & 0x07;
            n = 4;
        } else {
            return false;
        }
        // Tested before the continuation bytes are read, so a sequence cut off at the end is
        // refused and not read past the text.
        if (i + n > text.size())
            return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = std::uint8_t(text[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (b & 0x3F);
        }
        // The smallest code point that needs n bytes. Longer spellings are refused: C0 AF would
        // decode to 0x2F, a slash that a search of the raw bytes does not see.
        static constexpr std::uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < minimum[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        // Split into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
        // D83D and lower bits 0x200 give DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
        i += n;
    }
    return true;
}

namespace {
// A plain range test, so the result does not depend on the locale and a name keeps its length.
template <class Char>
Char Upcase(Char c)
{
    return (c >= 'a' && c <= 'z') ? Char(c - 'a' + 'A') : c;
}

template <class View>
bool EqualWithoutCase(View a, View b)
{
    // Enough to settle it, as upcasing maps one unit to one unit.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upcase(a[i]) != Upcase(b[i]))
            return false;
    return true;
}
} // namespace

// Uses the same rule as NamesEqual, so two names are equal there exactly when their upcased forms
// are identical, and these can serve as keys.
std::u16string UpcaseName(std::u16string_view name)
{
    std::u16string out(name);
    for (auto& c : out)
        c = Upcase(c);
    return out;
}

std::string UpcaseName(std::string_view name)
{
    std::string out(name);
    for (auto& c : out)
        c = Upcase(c);
    return out;
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) { return EqualWithoutCase(a, b); }

bool NamesEqual(std::string_view a, std::string_view b) { return EqualWithoutCase(a, b); }

} // namespace Kernel
