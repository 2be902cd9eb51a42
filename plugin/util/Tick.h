#pragma once
// The core's millisecond clock and sleep, both on the host clock.
#include <cstdint>

// Milliseconds since system start, in steps of the system tick (1/60 s).
uint32_t getTick();

// Suspends the calling thread for that many milliseconds.
void Sleep(uint32_t milliseconds);
