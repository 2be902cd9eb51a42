#pragma once
// The two forms of the output mixers (OutputMixers.h), with bit-identical
// results: one divides every sample by each gain's denominator, the other
// computes a multiply-shift constant per gain once per call (ExactDivisor.h)
// and is the one the public mixers use. OutputMixerPathsTest compares them.
#include "drivers/kernel/streaming/OutputMixers.h"

struct OutputMixerPaths {
    OutputMixer mix2;
    OutputMixer mix4;
    OutputMixer mix6;
};

const OutputMixerPaths& dividingOutputMixers();
const OutputMixerPaths& reciprocalOutputMixers();
