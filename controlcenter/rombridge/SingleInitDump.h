#pragma once
// The synthesizer's INIT patch as a 524-byte single dump (bank 0, program 0,
// valid checksums, the name " -Init-   "): it stands in for every program of
// a bank that holds no patch.
#include <cstdint>

extern const uint8_t (&gSingleInitDump)[524];
