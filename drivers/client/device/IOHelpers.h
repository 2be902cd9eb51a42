#pragma once
// Small helpers of the device object's IO unit.
#include <cstdint>

// Stores `value` with a compare-and-swap loop (full barrier); answers the value it replaced.
int atomicWrite(volatile int* word, int value);
// The kernel's maximum number of processes; 100 when it cannot be read.
int get_kern_max_proc();
// A 32-bit volume word as a gain: 0xFFFFFFFF is 1.0, otherwise value / 2^32.
float volFromUInt(uint32_t value);
