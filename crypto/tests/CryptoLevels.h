// Running a test at every level of fast paths this processor supports, portable first.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crypto/CryptoDispatch.h"

namespace TesselTest {

inline const char* LevelName(Tessel::CryptoLevel level)
{
    switch (level) {
    case Tessel::CryptoLevel::Portable:
        return "portable";
    case Tessel::CryptoLevel::Vector128:
        return "vector128";
    case Tessel::CryptoLevel::Vector256:
        return "vector256";
    case Tessel::CryptoLevel::Vector512:
        return "vector512";
    }
    return "?";
}

inline std::vector<Tessel::CryptoLevel> SupportedLevels()
{
    std::vector<Tessel::CryptoLevel> levels;
    for (int l = 0; l <= static_cast<int>(Tessel::HighestCryptoLevel()); ++l)
        levels.push_back(static_cast<Tessel::CryptoLevel>(l));
    return levels;
}

// The levels above Portable; empty on a processor without fast paths.
inline std::vector<Tessel::CryptoLevel> FastLevels()
{
    std::vector<Tessel::CryptoLevel> levels = SupportedLevels();
    levels.erase(levels.begin());
    return levels;
}

// Sets a level for the scope and restores the previous one.
class ScopedCryptoLevel {
public:
    explicit ScopedCryptoLevel(Tessel::CryptoLevel level) : previous_(Tessel::CurrentCryptoLevel())
    {
        Tessel::SetCryptoLevel(level);
    }
    ~ScopedCryptoLevel() { Tessel::SetCryptoLevel(previous_); }
    ScopedCryptoLevel(const ScopedCryptoLevel&) = delete;
    ScopedCryptoLevel& operator=(const ScopedCryptoLevel&) = delete;

private:
    Tessel::CryptoLevel previous_;
};

inline std::vector<std::uint8_t> RandomBytes(std::mt19937_64& random, std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(random());
    return v;
}

} // namespace TesselTest
