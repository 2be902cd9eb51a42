/*
 * Plays a sine through the client API while recording what comes in, and measures such recordings
 * afterwards. The IO thread fills the capture and the sample times under mLock and raises atomic
 * counters. Other threads read copies or the counters, so a long analysis holds up no cycle.
 */
#include "drivers/client/api/testing/SineProgram.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace clienttest {

SineProgram::SineProgram(double hz, double amplitude) : mHz(hz), mAmplitude(amplitude)
{
    mCaptured.reserve(kMaxCapture);
    // Room for 3000 cycles (192000 / 64); beyond that push_back reallocates inside the cycle.
    mSampleTimes.reserve(kMaxCapture / 64);
}

void SineProgram::talvoAttached(void*)
{
    ++mAttached;
}

bool SineProgram::openFirst()
{
    return tc_getNumDevices() > 0 && tc_open(tc_getDeviceID(0));
}

void SineProgram::usbIOProc(unsigned long frames, unsigned long inChannels, unsigned long, int* inData,
                            unsigned long outChannels, unsigned long, int* outData, unsigned long sampleTime)
{
    {
        std::lock_guard lock(mLock);
        mSampleTimes.push_back(sampleTime);
        if (inData)
            for (unsigned long f = 0; f < frames && mCaptured.size() < kMaxCapture; ++f)
                mCaptured.push_back(inData[f * inChannels]);
    }
    mInChannels = inChannels;
    if (outData) {
        // Full scale is 2^31; the library keeps the top 24 bits.
        const double step = 2.0 * M_PI * mHz / mRate.load();
        for (unsigned long f = 0; f < frames; ++f) {
            // At amplitude 0.5 the peak is about 1073741824; an amplitude above 1 would leave the
            // 32-bit range.
            const int32_t sample = int32_t(std::lround(std::sin(mPhase) * mAmplitude * 2147483647.0));
            for (unsigned long c = 0; c < outChannels; ++c)
                outData[f * outChannels + c] = sample;
            // The phase carries over to the next cycle, so the sine has no jump at block borders;
            // wrapping keeps it small and precise.
            mPhase = std::fmod(mPhase + step, 2.0 * M_PI);
        }
        mFramesSent += frames;
    }
    ++mCycles;
    // Called after mLock is released, so the hook can call captured() or sampleTimes(), which take
    // the same non-recursive mutex.
    if (mAfterCycle)
        mAfterCycle(*this, sampleTime);
}

std::vector<int32_t> SineProgram::captured() const
{
    std::lock_guard lock(mLock);
    return mCaptured;
}

std::vector<unsigned long> SineProgram::sampleTimes() const
{
    std::lock_guard lock(mLock);
    return mSampleTimes;
}

double MeasureFrequency(const std::vector<int32_t>& samples, size_t stride, size_t channel, double rate)
{
    // Rising zero crossings, placed between their two samples; the median
    // period between them, so a glitch in a loaded run moves nothing.
    std::vector<double> crossings;
    const size_t frames = stride ? samples.size() / stride : 0;
    for (size_t f = 1; f < frames; ++f) {
        const double a = samples[(f - 1) * stride + channel];
        const double b = samples[f * stride + channel];
        // Linear interpolation: a = -1 and b = 3 put the crossing 0.25 of a frame after f - 1.
        if (a < 0 && b >= 0)
            crossings.push_back(double(f - 1) + a / (a - b));
    }
    if (crossings.size() < 3)
        return 0;
    std::vector<double> periods;
    for (size_t i = 1; i < crossings.size(); ++i)
        periods.push_back(crossings[i] - crossings[i - 1]);
    // With an even count this picks the upper middle one: index 2 of 4 periods.
    std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
    return rate / periods[periods.size() / 2];
}

int32_t Peak(const std::vector<int32_t>& samples, size_t stride, size_t channel)
{
    int32_t peak = 0;
    for (size_t i = channel; i < samples.size(); i += stride)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

} // namespace clienttest
