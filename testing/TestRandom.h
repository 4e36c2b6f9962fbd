// Deterministic sources of random bytes for tests: what a caller draws is known in advance.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/IRandomGenerator.h"

namespace ManagerTest {

// Bytes 0, 1, 2, ... (mod 256) continuing across calls; records the size of every request.
class SequenceGenerator : public Tessel::IRandomGenerator {
public:
    explicit SequenceGenerator(std::uint8_t first = 0) : next_(first) {}
    bool Generate(std::uint8_t* buffer, std::size_t length) override
    {
        requests.push_back(length);
        for (std::size_t i = 0; i < length; ++i)
            buffer[i] = next_++;
        return true;
    }
    std::vector<std::size_t> requests;

private:
    std::uint8_t next_;
};

// Hands out a scripted byte stream; fails once it is exhausted (or from the start when empty).
class ScriptedGenerator : public Tessel::IRandomGenerator {
public:
    explicit ScriptedGenerator(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool Generate(std::uint8_t* buffer, std::size_t length) override
    {
        ++calls;
        if (length > bytes_.size() - position_)
            return false;
        for (std::size_t i = 0; i < length; ++i)
            buffer[i] = bytes_[position_++];
        return true;
    }
    int calls = 0;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

} // namespace ManagerTest
