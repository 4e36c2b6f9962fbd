/*
 * Turns each accepted input event into two additions to the generator: a record of the event with
 * the time-stamp counter, then the performance counter.
 */
#include "manager/core/InputEntropy.h"

#include "manager/core/StartupPoll.h"

namespace {

void AddPerformanceCounter(Tessel::RandomGeneratorBase& generator)
{
    const std::uint64_t counter = PerformanceCounter();
    generator.AddEntropy(&counter, sizeof counter, 2);
}

} // namespace

void InputEntropy::MouseEvent(std::int32_t x, std::int32_t y)
{
    // Each coordinate keeps its low 16 bits, so a negative one cannot spill into the other: x =
    // -1, y = 2 packs to 0x0002FFFF.
    const std::uint32_t record[2] = {
        (static_cast<std::uint32_t>(y) & 0xFFFF) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFF),
        TimeStampCounterLow(),
    };
    generator_.AddEntropy(record, sizeof record, 6);
    AddPerformanceCounter(generator_);
}

void InputEntropy::KeyEvent(std::uint32_t keyCode, std::uint32_t keyFlags)
{
    if (keyCode == lastKeyCode_)
        return;
    const std::uint32_t record[4] = {keyCode & 0xFF, (keyFlags >> 16) & 0xFF, keyFlags, TimeStampCounterLow()};
    generator_.AddEntropy(record, sizeof record, 7);
    lastKeyCode_ = keyCode;
    AddPerformanceCounter(generator_);
}
