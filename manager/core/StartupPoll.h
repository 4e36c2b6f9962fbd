// The random generator's start-up poll: process and system state absorbed once, row by row, with
// the record sizes and credits of the original poll (106 bits without a provider).
#pragma once
#include "manager/core/RandomGeneratorBase.h"

// Adds the 22 state rows, then, when withProvider is true, 256 bytes of the system's
// cryptographic source (getrandom) credited with 2048 bits.
void PollStartupState(Tessel::RandomGeneratorBase& generator, bool withProvider);

// The system's cryptographic source: fills the buffer from getrandom; false when it cannot.
bool ReadProvider(void* buffer, std::size_t length);

// The high-resolution performance counter (monotonic nanoseconds) and the low 32 bits of the
// processor's time-stamp counter.
std::uint64_t PerformanceCounter();
std::uint32_t TimeStampCounterLow();
