#pragma once
// The forms of the output mixers (OutputMixers.h), with bit-identical
// results: one divides every sample by each gain's denominator; the
// reciprocal form computes a multiply-shift constant per gain once per call
// (ExactDivisor.h); the vector form (AVX2, x86-64) applies the same constants
// to 8 frames at a time. The public mixers use the table chosen once at
// start-up: the vector form where the processor has AVX2, else the
// reciprocal one. OutputMixerPathsTest compares them all.
//
// Real-time safe: no allocation, no lock, no logging.
#include "drivers/kernel/streaming/OutputMixers.h"

struct OutputMixerPaths {
    OutputMixer mix2;
    OutputMixer mix4;
    OutputMixer mix6;
};

const OutputMixerPaths& dividingOutputMixers();
const OutputMixerPaths& reciprocalOutputMixers();
// Null where the processor (or the build) has no AVX2.
const OutputMixerPaths* vectorOutputMixers();
const OutputMixerPaths& activeOutputMixers();
