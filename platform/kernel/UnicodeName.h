// Kernel names: UTF-16 strings, compared without case; converted to UTF-8 where they reach Linux.
#pragma once
#include <string>
#include <string_view>

namespace Kernel {

// False for a lone surrogate or an embedded NUL.
bool Utf16ToUtf8(std::u16string_view text, std::string& out);
// False for invalid UTF-8.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// Upper case for name comparison (ASCII letters; other characters compare as they are).
std::u16string UpcaseName(std::u16string_view name);
std::string UpcaseName(std::string_view name);
bool NamesEqual(std::u16string_view a, std::u16string_view b);
bool NamesEqual(std::string_view a, std::string_view b);

} // namespace Kernel
