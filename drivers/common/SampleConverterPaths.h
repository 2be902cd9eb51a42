#pragma once
// The implementations behind the width and saturation converters of
// SampleConverters.h: the plain byte-by-byte loops, a vector path for
// processors with AVX2, and a wide one for processors with AVX-512 byte
// permutes (x86-64 only; the packed 24-bit converters, the rest as AVX2). The
// public converters call through the table chosen once at start-up; every
// table computes bit-identical results (the converter tests compare them on
// random and edge inputs).
//
// Real-time safe: no allocation, no lock, no logging.
#include "drivers/common/BuildNamespace.h"
#include <cstdint>

TALVO_COMMON_BEGIN

struct SampleConverterPaths {
    const char* name;
    void (*int16to32)(int32_t*, const int32_t*, int);
    void (*int24to32)(int32_t*, const int32_t*, int);
    void (*int16to32Shift)(int32_t*, const int32_t*, int);
    void (*int24to32Shift)(int32_t*, const int32_t*, int);
    void (*int32to16)(int32_t*, const int32_t*, int);
    void (*int32to24)(int32_t*, const int32_t*, int);
    void (*int32Add)(int32_t*, const int32_t*, int);
    void (*int32Shift)(int32_t*, const int32_t*, int);
    void (*int32Saturate)(int32_t*, int);
    void (*int32Shift6To4)(int32_t*, const int32_t*, int);
    void (*int24Shift6To4)(int32_t*, const int32_t*, int);
};

// The portable loops.
const SampleConverterPaths& plainSampleConverterPaths();
// The vector path, or null where the processor (or the build) has none.
const SampleConverterPaths* vectorSampleConverterPaths();
// The wide vector path, or null where the processor (or the build) has none.
const SampleConverterPaths* wideVectorSampleConverterPaths();
// The table the public converters use: the widest path there is.
const SampleConverterPaths& activeSampleConverterPaths();

TALVO_COMMON_END
