// Strings as JSON string literals (RFC 8259): quotes, backslash and control characters escaped.
// The text is UTF-8 and passes through unchanged otherwise.
#pragma once
#include <string>
#include <string_view>

std::string JsonString(std::string_view text);
