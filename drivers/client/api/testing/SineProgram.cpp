#include "drivers/client/api/testing/SineProgram.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace clienttest {

SineProgram::SineProgram(double hz, double amplitude) : mHz(hz), mAmplitude(amplitude)
{
    mCaptured.reserve(kMaxCapture);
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
            const int32_t sample = int32_t(std::lround(std::sin(mPhase) * mAmplitude * 2147483647.0));
            for (unsigned long c = 0; c < outChannels; ++c)
                outData[f * outChannels + c] = sample;
            mPhase = std::fmod(mPhase + step, 2.0 * M_PI);
        }
        mFramesSent += frames;
    }
    ++mCycles;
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
    long first = -1, last = -1, crossings = 0;
    const size_t frames = stride ? samples.size() / stride : 0;
    for (size_t f = 1; f < frames; ++f) {
        if (samples[(f - 1) * stride + channel] < 0 && samples[f * stride + channel] >= 0) {
            if (first < 0)
                first = long(f);
            last = long(f);
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * rate / double(last - first);
}

int32_t Peak(const std::vector<int32_t>& samples, size_t stride, size_t channel)
{
    int32_t peak = 0;
    for (size_t i = channel; i < samples.size(); i += stride)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

} // namespace clienttest
