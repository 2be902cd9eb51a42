/*
 * Runs a difference equation over one channel of interleaved samples. Each step adds the last four
 * inputs, weighted by mA, and the last four results, weighted by mB, to the new input; mGain
 * scales the result only on output. The histories carry over from one block to the next, so each
 * channel needs its own RIAA, initialised before its first block.
 */
#include "drivers/tools/RIAA.h"

#include "platform/system/Log.h"

#include <cstring>
#include <syslog.h>
#include "drivers/common/BuildNamespace.h"

TALVO_DRIVER_BEGIN

namespace {

// Third-order sets leave the fourth a and b at 0, so step can run the same four terms for both
// forms.
struct CoefficientSet {
    int key; // sample rate / 100
    bool highOrder;
    double gain;
    double a[4];
    double b[4];
};

const CoefficientSet kSets[] = {
    {441, true, 0.05769, {2.0349993445, 0.1049980335, -1.8950019665, -0.9650006555},
     {0.75031045, 1.089753595, -0.75086336, -0.090306504}},
    {441, false, 0.135, {1.0688158831, -0.8623682338, -0.9311841169, 0},
     {0.7287365434, 0.9981248151, -0.7306117283, 0}},
    {480, true, 0.05773, {2.032200911, 0.096602733, -1.903397267, -0.967799089},
     {0.667873563, 1.171989885, -0.668382568, -0.172498891}},
    {480, false, 0.125, {1.063397792, -0.873204416, -0.936602208, 0},
     {0.7483994931, 0.9984012021, -0.749998291, 0}},
    {882, false, 0.05221, {1.0349993445, -0.930001311, -0.9650006555, 0},
     {0.8557748235, 0.9994998397, -0.8562749838, 0}},
    {960, false, 0.04815, {1.0322009111, -0.9355981778, -0.9677990889, 0},
     {0.8667859301, 0.999575444, -0.8672104861, 0}},
};

const CoefficientSet* Find(int key, bool highOrder)
{
    for (const auto& set : kSets) {
        // 88.2 and 96 kHz have one set, whatever was asked.
        bool orderMatters = key == 441 || key == 480;
        if (set.key == key && (!orderMatters || set.highOrder == highOrder))
            return &set;
    }
    return nullptr;
}

} // namespace

void RIAA::init(int sampleRate, int channels)
{
    mHighOrder = false;
    // Asks for the high order, so 44100 and 48000 get that form, while 88200 and 96000 get their
    // single set, which turns mHighOrder off again.
    init_Filter_Coef(sampleRate, channels, true);
}

void RIAA::init_Filter_Coef(int sampleRate, int channels, bool highOrder)
{
    mStride = channels;
    platform::log::Writef(platform::log::Channel::Console, LOG_NOTICE, "init_Filter_Coef %d, %d, %d\n",
                          sampleRate, channels, sampleRate / 100);
    const CoefficientSet* set = Find(sampleRate / 100, highOrder);
    if (set) {
        mHighOrder = set->highOrder;
        mGain = set->gain;
        std::memcpy(mA, set->a, sizeof mA);
        std::memcpy(mB, set->b, sizeof mB);
    } else {
        mHighOrder = false;
        mGain = 0;
        std::memset(mA, 0, sizeof mA);
        std::memset(mB, 0, sizeof mB);
    }
    // Old history would ring on through the new coefficients, so it starts from silence.
    mX = mW = 0;
    std::memset(mXHistory, 0, sizeof mXHistory);
    std::memset(mWHistory, 0, sizeof mWHistory);
}

double RIAA::step(double x)
{
    mX = x;
    mW = x;
    for (int i = 0; i < 4; ++i)
        mW += mA[i] * mXHistory[i] + mB[i] * mWHistory[i];
    // Shifts from the oldest entry down, so that no value is overwritten before it has moved.
    for (int i = 3; i > 0; --i) {
        mXHistory[i] = mXHistory[i - 1];
        mWHistory[i] = mWHistory[i - 1];
    }
    mXHistory[0] = mX;
    mWHistory[0] = mW;
    return mW;
}

void RIAA::processReplacing(float* in, float* out, int frames)
{
    platform::log::Writef(platform::log::Channel::Console, LOG_NOTICE,
                          "processReplacing: in=%p, out=%p, samples=%d\n", static_cast<void*>(in),
                          static_cast<void*>(out), frames);
    if (!in || !out || frames <= 0)
        return;
    size_t stride = mStride > 0 ? size_t(mStride) : 1;
    for (size_t i = 0; i < size_t(frames); ++i) {
        double w = step(in[i * stride]);
        // Only the second result is output. At 44100 in high order, a first sample of 1 gives 1,
        // then 2.0349993445 + 0.75031045 = 2.7853, and out gets about 0.1607 after the gain.
        if (mHighOrder)
            w = step(0.0); // the zero sample between two inputs at twice the rate
        out[i * stride] = float(mGain * w);
    }
}

TALVO_DRIVER_END
