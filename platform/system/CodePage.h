// The 8-bit "ANSI" code page of the system: Windows-1252. Passwords are turned into these bytes
// before they are hashed, so that images sealed on a Western Windows machine open here.
//
// The code page's table is read from iconv once; the conversions themselves run here over that
// table, so that no password text passes through the converter's own buffers. Output goes to a
// caller-provided buffer (a locked block for secrets), never to a std::string.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

// The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1
// controls of the same value (U+0081, ...), both ways, as on the system the image format comes
// from; so every byte has a character and every password made of them round-trips.

// UTF-8 to Windows-1252. A character the code page cannot represent, and each malformed UTF-8
// sequence, becomes '?' (see IsAnsiRepresentable). Returns the length of the whole conversion, never more than length;
// the first min(result, capacity) bytes are written to out (which may be null when capacity is
// 0), so a result above capacity means the buffer was too small. No terminator is written.
// Throws winapi_exception when the code page's table cannot be loaded.
std::size_t Utf8ToAnsi(const char* utf8, std::size_t length, std::uint8_t* out, std::size_t capacity);

// Windows-1252 to UTF-8. Returns the length of the whole conversion (at most 3 * length); writes
// as Utf8ToAnsi does.
std::size_t AnsiToUtf8(const std::uint8_t* ansi, std::size_t length, char* out, std::size_t capacity);

// True when Utf8ToAnsi carries the text over whole: it is well-formed UTF-8 and every character
// has a byte in the code page. A password that fails this would be sealed with '?' in place of
// each such character. Suitable for secrets: nothing is copied.
bool IsAnsiRepresentable(const char* utf8, std::size_t length);

// The distinct characters of a UTF-8 text that the code page cannot represent, in order of first
// appearance, as UTF-8 text; a malformed sequence is shown as U+FFFD. For messages about texts
// that are not secret (a password is never passed here).
std::string UnrepresentableCharacters(const char* utf8, std::size_t length);

} // namespace Platform
