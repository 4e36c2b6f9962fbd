// Password strength estimate and random password generation for the password fields.
// Passwords are 8-bit characters in the system code page.
#pragma once
#include <cstdint>
#include <string_view>

#include "crypto/IRandomGenerator.h"

// Options of GeneratePassword.
inline constexpr std::uint32_t PASSWORD_CUSTOM = 0x01;
inline constexpr std::uint32_t PASSWORD_UPPER = 0x02;
inline constexpr std::uint32_t PASSWORD_LOWER = 0x04;
inline constexpr std::uint32_t PASSWORD_DIGITS = 0x08;
inline constexpr std::uint32_t PASSWORD_SPECIAL = 0x10;
inline constexpr std::uint32_t PASSWORD_EASY_TO_READ = 0x20;

// Longest password the managers generate: it lives in the locked heap, as text of up to 3 bytes
// per character as well.
inline constexpr std::int32_t MAX_GENERATED_PASSWORD_LENGTH = 1024;

// ceil(length * log2(N)), N the size of the union of the character classes the text uses.
std::int32_t PasswordStrengthBits(const char* text, std::int32_t length);

// Writes length characters drawn from the pool the options choose into out, which the caller has
// zero-filled. An empty pool writes nothing; a generator failure stops at that position. Returns 0.
std::int32_t GeneratePassword(char* out, std::int32_t length, std::uint32_t options,
                              Tessel::IRandomGenerator& generator, std::string_view custom);
