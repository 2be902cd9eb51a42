#pragma once
// A recursive filter with the RIAA playback curve for one channel of
// interleaved float audio. 44.1 and 48 kHz may run a fourth-order form at
// twice the rate; 88.2 and 96 kHz run a third-order form; any other rate
// gives silence.
#include <cstddef>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

struct RIAA {
    bool mHighOrder;
    double mX;
    double mXHistory[4]; // x[n-1] .. x[n-4]
    double mW;
    double mWHistory[4]; // w[n-1] .. w[n-4]
    double mA[4];        // coefficients of the previous inputs
    double mB[4];        // coefficients of the previous intermediate values
    double mGain;
    int mStride;         // channels: samples between two frames

    void init(int sampleRate, int channels);
    void init_Filter_Coef(int sampleRate, int channels, bool highOrder);
    void processReplacing(float* in, float* out, int frames);

private:
    double step(double x);
};

static_assert(sizeof(RIAA) == 168);
static_assert(offsetof(RIAA, mX) == 8 && offsetof(RIAA, mW) == 48 && offsetof(RIAA, mA) == 88 &&
              offsetof(RIAA, mB) == 120 && offsetof(RIAA, mGain) == 152 && offsetof(RIAA, mStride) == 160);

TALVO_DRIVER_END
