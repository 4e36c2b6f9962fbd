// Entropy from the user's input on the manager's own windows: what the mouse and keyboard hooks
// feed into the generator for each event.
#pragma once
#include <cstdint>

#include "manager/core/RandomGeneratorBase.h"

class InputEntropy {
public:
    explicit InputEntropy(Tessel::RandomGeneratorBase& generator) : generator_(generator) {}

    // Every mouse event: the packed cursor position and the time-stamp counter (6 bits), then
    // the performance counter (2 bits).
    void MouseEvent(std::int32_t x, std::int32_t y);
    // A key event whose key code differs from the last one seen: key code, scan code (bits 16..23
    // of the flags), the flags and the time-stamp counter (7 bits), then the performance counter
    // (2 bits). A repeat of the same key code adds nothing.
    void KeyEvent(std::uint32_t keyCode, std::uint32_t keyFlags);

private:
    Tessel::RandomGeneratorBase& generator_;
    std::uint32_t lastKeyCode_ = 0;
};
