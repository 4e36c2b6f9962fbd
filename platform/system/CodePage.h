// The 8-bit "ANSI" code page of the system: Windows-1252. Passwords are turned into these bytes
// before they are hashed, so that images sealed on a Western Windows machine open here.
//
// The code page's table is read from iconv once; the conversions themselves run here over that
// table, so that no password text passes through the converter's own buffers. Output goes to a
// caller-provided buffer (a locked block for secrets), never to a std::string.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Platform {

// UTF-8 to Windows-1252. A character the code page cannot represent, and each malformed UTF-8
// sequence, becomes '?'. Returns the length of the whole conversion, never more than length;
// the first min(result, capacity) bytes are written to out (which may be null when capacity is
// 0), so a result above capacity means the buffer was too small. No terminator is written.
// Throws winapi_exception when the code page's table cannot be loaded.
std::size_t Utf8ToAnsi(const char* utf8, std::size_t length, std::uint8_t* out, std::size_t capacity);

// Windows-1252 to UTF-8, the five bytes the code page leaves undefined becoming '?'. Returns the
// length of the whole conversion (at most 3 * length); writes as Utf8ToAnsi does.
std::size_t AnsiToUtf8(const std::uint8_t* ansi, std::size_t length, char* out, std::size_t capacity);

} // namespace Platform
