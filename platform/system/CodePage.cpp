/*
 * Converts text between UTF-8 and Windows-1252 with one table, which iconv fills on first use and
 * which is only read afterwards. UTF-8 input goes through DecodeUtf8 to a code point and through
 * Encode to a byte; the other way is a table lookup whose result is written out as UTF-8. Both
 * converters return the full length needed even when the buffer is too small, so a caller can
 * measure first and convert second. The two checking functions use the same decoder and encoder,
 * so they agree with Utf8ToAnsi on what has no byte.
 */
#include "platform/system/CodePage.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iconv.h>
#include <vector>

#include "platform/system/WinApiException.h"

namespace Platform {

namespace {

// What DecodeUtf8 gives for a malformed sequence.
constexpr char32_t MALFORMED = 0xFFFFFFFF;

struct CodePageTable {
    std::array<char32_t, 256> toUnicode{};                      // byte -> code point
    std::vector<std::pair<char32_t, std::uint8_t>> fromUnicode; // sorted, bytes 0x80..0xFF only
};

CodePageTable LoadTable()
{
    // The byte order is named so that each character comes out as exactly four bytes, lowest
    // first, with no byte order mark before it.
    iconv_t cd = ::iconv_open("UTF-32LE", "WINDOWS-1252");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw winapi_exception("Unable to load the ANSI code page");
    CodePageTable table;
    for (unsigned b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[4] = {};
        char* inPtr = &in;
        auto* outPtr = reinterpret_cast<char*>(out);
        std::size_t inLeft = 1;
        std::size_t outLeft = sizeof out;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char32_t cp = b; // a byte the page leaves undefined stands for the C1 control of its value
        // The result counts only if iconv succeeded and filled all four bytes. Byte 0x80 gives AC
        // 20 00 00, which is put together as U+20AC.
        if (::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) && outLeft == 0)
            cp = static_cast<char32_t>(out[0]) | static_cast<char32_t>(out[1]) << 8 |
                 static_cast<char32_t>(out[2]) << 16 | static_cast<char32_t>(out[3]) << 24;
        table.toUnicode[b] = cp;
        if (b >= 0x80)
            table.fromUnicode.emplace_back(cp, static_cast<std::uint8_t>(b));
    }
    ::iconv_close(cd);
    // Encode searches this list by halves, so it must be sorted by code point.
    std::sort(table.fromUnicode.begin(), table.fromUnicode.end());
    return table;
}

const CodePageTable& Table()
{
    // Built once even if several threads arrive together. If LoadTable throws, nothing is kept and
    // the next call tries again.
    static const CodePageTable table = LoadTable();
    return table;
}

// The byte of a code point; false when the code page has none (or cp is MALFORMED).
bool Encode(const CodePageTable& table, char32_t cp, std::uint8_t& byte)
{
    // The range is tested first, which keeps MALFORMED and other large values from being used as
    // an index.
    if (cp < 0x80 && table.toUnicode[cp] == cp) {
        byte = static_cast<std::uint8_t>(cp);
        return true;
    }
    // Paired with byte 0, the lowest possible, the search stops at the first entry for cp if there
    // is one: U+20AC finds byte 0x80. MALFORMED is greater than every entry and so finds none.
    const auto it =
        std::lower_bound(table.fromUnicode.begin(), table.fromUnicode.end(), std::pair<char32_t, std::uint8_t>(cp, 0));
    if (it == table.fromUnicode.end() || it->first != cp)
        return false;
    byte = it->second;
    return true;
}

// Decodes one UTF-8 sequence at s[0..length). Returns the bytes consumed (at least 1) and sets cp,
// or MALFORMED for a malformed sequence, of which the longest valid-looking prefix is consumed.
std::size_t DecodeUtf8(const unsigned char* s, std::size_t length, char32_t& cp)
{
    const unsigned char b0 = s[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the first continuation byte
    // 0xC0 and 0xC1 could only start overlong forms and bytes above 0xF4 would exceed U+10FFFF, so
    // they end in the last branch together with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0)
            low = 0xA0; // overlong
        else if (b0 == 0xED)
            high = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        cp = b0 & 0x07u;
        if (b0 == 0xF0)
            low = 0x90; // overlong
        else if (b0 == 0xF4)
            high = 0x8F; // above U+10FFFF
    } else {
        cp = MALFORMED;
        return 1;
    }
    for (std::size_t i = 1; i < need; ++i) {
        // The length is tested before the byte is read, so a sequence cut off by the end of the
        // text is malformed and not read past.
        const bool ok = i < length && s[i] >= (i == 1 ? low : 0x80) && s[i] <= (i == 1 ? high : 0xBF);
        if (!ok) {
            cp = MALFORMED;
            // The byte that broke the sequence is not consumed and is decoded afresh: E2 82 41
            // gives one malformed sequence of two bytes, then the letter A.
            return i;
        }
        // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = cp << 6 | (s[i] & 0x3Fu);
    }
    return need;
}

} // namespace

// Each character without a byte, and each malformed sequence, becomes one '?'. No terminating zero
// is added. With a capacity of 0 nothing is stored, and the call only measures.
std::size_t Utf8ToAnsi(const char* utf8, std::size_t length, std::uint8_t* out, std::size_t capacity)
{
    const CodePageTable& table = Table();
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    std::size_t written = 0;
    for (std::size_t i = 0; i < length;) {
        char32_t cp;
        i += DecodeUtf8(s + i, length - i, cp);
        std::uint8_t b;
        if (!Encode(table, cp, b))
            b = '?';
        if (written < capacity)
            out[written] = b;
        // Counted even when the buffer is full, so a result above capacity tells the caller that
        // the output was cut.
        ++written;
    }
    return written;
}

std::size_t AnsiToUtf8(const std::uint8_t* ansi, std::size_t length, char* out, std::size_t capacity)
{
    const CodePageTable& table = Table();
    std::size_t written = 0;
    // Stores a byte if there is room and counts it either way. Output that is cut can therefore
    // end in the middle of a character.
    auto put = [&](unsigned value) {
        if (written < capacity)
            out[written] = static_cast<char>(value);
        ++written;
    };
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t cp = table.toUnicode[ansi[i]];
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | cp >> 6);
            put(0x80 | (cp & 0x3F));
        } else {
            // Three bytes are enough, as Windows-1252 has no character above U+FFFF. U+20AC
            // becomes E2 82 AC.
            put(0xE0 | cp >> 12);
            put(0x80 | (cp >> 6 & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }
    return written;
}

// Stops at the first character that Utf8ToAnsi would replace, which tells a replaced character
// from a '?' already in the text. Empty text is representable.
bool IsAnsiRepresentable(const char* utf8, std::size_t length)
{
    const CodePageTable& table = Table();
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    for (std::size_t i = 0; i < length;) {
        char32_t cp;
        i += DecodeUtf8(s + i, length - i, cp);
        std::uint8_t b;
        if (!Encode(table, cp, b))
            return false;
    }
    return true;
}

std::string UnrepresentableCharacters(const char* utf8, std::size_t length)
{
    const CodePageTable& table = Table();
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    std::string found;
    for (std::size_t i = 0; i < length;) {
        char32_t cp;
        const std::size_t start = i;
        i += DecodeUtf8(s + i, length - i, cp);
        std::uint8_t b;
        if (Encode(table, cp, b))
            continue;
        // A malformed sequence is shown as U+FFFD, so the result is valid UTF-8 even when the
        // input is not.
        const std::string character =
            cp == MALFORMED ? std::string("\xEF\xBF\xBD") : std::string(utf8 + start, i - start);
        // Each character is listed once, in order of first appearance. Searching by bytes is
        // enough, because one whole UTF-8 character can't match across the boundary of two others.
        if (found.find(character) == std::string::npos)
            found += character;
    }
    return found;
}

} // namespace Platform
