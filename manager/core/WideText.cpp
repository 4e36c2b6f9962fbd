/*
 * Converts text between UTF-8 and UTF-16 one character at a time, with a char32_t code point in
 * between. DecodeOne alone judges UTF-8, so Utf8ToUtf16 and IsValidUtf8 accept exactly the same
 * text. Malformed UTF-8 ends the work with false, while malformed UTF-16 is replaced and the
 * conversion goes on.
 */
#include "manager/core/WideText.h"

#include <cstdint>

namespace {

// Decodes one character at text[i]; false when the sequence there is not well-formed.
bool DecodeOne(std::string_view text, std::size_t& i, char32_t& c)
{
    // char may be signed; without the cast, bytes from 0x80 up could compare as negative and pass
    // for ASCII.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        c = lead;
        ++i;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, minimum = 0x10000;
    } else {
        return false;
    }
    // The callers keep i below the size, so the subtraction cannot wrap.
    if (text.size() - i < length)
        return false;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, which is below 0x80 and needs only
    // one byte.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    i += length;
    return true;
}

// Expects a code point up to U+10FFFF that is no surrogate, which Utf16ToUtf8 ensures. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void Append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

bool Utf8ToUtf16(std::string_view utf8, std::u16string& out)
{
    out.clear();
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c;
        if (!DecodeOne(utf8, i, c))
            return false;
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // U+1F512 leaves 0xF512, whose upper ten bits are 0x3D and lower ten 0x112, giving
            // D83D DD12.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
    }
    return true;
}

bool IsValidUtf8(std::string_view utf8)
{
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t c;
        if (!DecodeOne(utf8, i, c))
            return false;
    }
    return true;
}

std::string Utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        // A high surrogate counts only with a low one right behind it. Otherwise it alone is
        // replaced, and the next unit is read on its own.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        Append(out, c);
    }
    return out;
}
