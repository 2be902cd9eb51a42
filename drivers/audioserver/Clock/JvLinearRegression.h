#pragma once
// The regression clock: on a thread of its own, every 50 ms, fetches up to
// 1000 (sample time, host time) pairs, fits host time = offset + slope *
// sample time by least squares, pulls outlying host times onto the line and
// fits again, judges the fit by its correlation and by the slope's distance
// from the expected one, and publishes a smoothed (slope, offset) with the
// correlation. The slope is host ticks per frame. A pass allocates nothing.
#include "drivers/audioserver/Clock/JvAverageEngine.h"
#include "drivers/tools/OSXUserThread.h"
#include "drivers/tools/Semaphore.h"
#include "platform/coreaudio/CAMutex.h"

#include <atomic>
#include <cstdint>

class JvLinearRegression : public OSXUserThread {
public:
    static constexpr uint32_t kMaxPairs = 1000;
    // Fills at most kMaxPairs pairs, oldest first, and sets count.
    typedef void (*Fetcher)(void* context, uint32_t& count, double* sampleTimes, double* hostTimes);

    JvLinearRegression();
    ~JvLinearRegression() override; // stops the thread first

    void setDataFetcher(void* context, Fetcher fetcher);
    void init(double expectedSlope, double second);
    [[nodiscard]] bool startLRThread();
    void stopLRthread();
    void getLRParameters(double& slope, double& offset, double& correlation);
    // One fit of the pairs held, without the mutex.
    void update() { CalcParams(); }
    void* threadRun() override;
    // One fetch, fit and publication under the mutex, as the thread does it
    // every 50 ms.
    void runPass();

    bool isRunning() const { return mRunning; }
    bool isValid() const { return mValid; }

protected:
    void CalcParams();
    void RemoveOutliers();

    CAMutex mLRThreadMutex{"mLRThreadMutex"};
    Semaphore mSemaphore;
    double mSampleTimes[kMaxPairs] = {};
    double mHostTimes[kMaxPairs] = {};
    double mExpectedSlope = 0.0;
    bool mRunning = false;
    JvAverageEngine mSlopeAverage;
    JvAverageEngine mOffsetAverage;
    void* mFetcherContext = nullptr;
    Fetcher mFetcher = nullptr;
    uint32_t mCount = 0;
    double mSlope = 0.0;
    double mOffset = 0.0;
    double mCorrelation = 0.0;
    std::atomic<bool> mValid{false}; // read by the engine without the mutex
    double mMeanY = 0.0;
    double mMeanX = 0.0;
    double mDy[kMaxPairs] = {};
    double mDx[kMaxPairs] = {};
    double mSxx = 0.0;
    double mSyy = 0.0;
    double mSxy = 0.0;
};

// The fetcher for a device: `device` is the device's JvTimeStampSource. Hands
// out the kernel's recent pairs oldest first; nothing for a null device.
void lrDataProvider(void* device, uint32_t& count, double* sampleTimes, double* hostTimes);
