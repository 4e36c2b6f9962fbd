// Conversions between the programs' UTF-8 text and the UTF-16 "wide strings" of the control
// records (RFC 3629 for UTF-8; surrogate pairs for characters above U+FFFF).
#pragma once
#include <string>
#include <string_view>

// False for text that is not well-formed UTF-8 (overlong forms, surrogates, values above U+10FFFF,
// truncated sequences); out then holds what was converted before the fault.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& out);
bool IsValidUtf8(std::string_view utf8);

// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
