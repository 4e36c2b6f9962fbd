// Durations as people write them, in whole seconds: "90s", "15m", "2h", "1d", a bare number of
// seconds, and "0" or "never" for none. Used by the driver's settings file and the manager's
// command line, so that both take the same words.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Base {

// Seconds, 0 for "never" or a zero; empty for anything else (no sign, no space, no fraction, one
// unit at most, and not beyond 32 bits of seconds).
inline std::optional<std::uint32_t> ParseDuration(std::string_view text)
{
    if (text == "never")
        return 0;
    std::uint64_t number = 0;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        number = number * 10 + std::uint64_t(text[digits] - '0');
        if (number > UINT32_MAX)
            return std::nullopt;
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    const std::string_view unit = text.substr(digits);
    std::uint64_t scale = 0;
    if (unit.empty() || unit == "s")
        scale = 1;
    else if (unit == "m")
        scale = 60;
    else if (unit == "h")
        scale = 3600;
    else if (unit == "d")
        scale = 86400;
    else
        return std::nullopt;
    if (number * scale > UINT32_MAX)
        return std::nullopt;
    return std::uint32_t(number * scale);
}

// The shortest exact form in the units above, largest first: 90 gives "1m30s", 7200 "2h", 0 "never".
inline std::string FormatDuration(std::uint32_t seconds)
{
    if (seconds == 0)
        return "never";
    std::string text;
    for (const auto& [size, unit] : {std::pair<std::uint32_t, char>{86400, 'd'}, {3600, 'h'}, {60, 'm'}, {1, 's'}}) {
        if (seconds >= size) {
            text += std::to_string(seconds / size) + unit;
            seconds %= size;
        }
    }
    return text;
}

} // namespace Base
