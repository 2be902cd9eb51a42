#pragma once
// A zero-time-stamp engine: once started at a (frame position, host time)
// pair, a thread of its own publishes one zero time stamp every 16384 frames.
// Each stamp's host time is the previous one plus the host ticks that a
// period takes on the regression clock; the thread sleeps until that time
// (1 ms steps, then the exact wait) and publishes (sample time, host time)
// under its mutex. Beside that series it keeps the deviation from the
// regression line and can move a single period by a small fraction.
#include "drivers/audioserver/Clock/JvLinearRegression.h"
#include "drivers/common/records/AudioRing.h"
#include "drivers/tools/OSXUserThread.h"
#include "drivers/tools/Semaphore.h"
#include "platform/coreaudio/CAMutex.h"

#include <atomic>
#include <cstdint>

class JvASZeroTimeStamp : public OSXUserThread {
public:
    static constexpr uint64_t kPeriodFrames = 16384;

    JvASZeroTimeStamp();
    ~JvASZeroTimeStamp() override;

    // The regression's data fetcher; set before Init, which hands it over.
    void setDataFetcher(void* context, JvLinearRegression::Fetcher fetcher);
    // Prepares the engine for the rate (44100 when 0) and restarts the
    // regression's thread. Always true.
    [[nodiscard]] bool Init(uint32_t sampleRate, AudioSM* ring, CAMutex* mutex);
    // Starts the engine's thread at that pair; false when the semaphore or
    // the thread cannot be made.
    [[nodiscard]] bool Start(uint32_t initialFramePos, uint64_t initialHostTime);
    // Stops the thread and waits for it to end.
    void Stop();
    void GetZeroTimeStamp(double& sampleTime, uint64_t& hostTime, uint64_t& seed);
    // The ring's own zero time stamp, a pair its writers published whole;
    // false, nothing stored, while a writer is in the middle of it.
    [[nodiscard]] bool GetFromKernel(double& sampleTime, uint64_t& hostTime);
    // 1: the next period 0.0002 longer; any other non-zero value: 0.0004 shorter.
    void RequestCorrection(uint32_t correction) { mCorrection.store(correction); }

    void* threadRun() override;

    double InitTicksPerFrame() const { return mInitTicksPerFrame; }
    uint64_t InitTicksPerBuffer() const { return mInitTicksPerBuffer; }
    int64_t ZeroHostDrift() const { return mZeroHostDrift.load(); }
    JvLinearRegression& Regression() { return mRegression; }

private:
    // One pass up to the wait: the next stamp's host time, from the
    // regression at `now`; false when the thread must end.
    [[nodiscard]] bool NextTarget(uint64_t now, uint64_t& target);
    void Publish(uint64_t target);

    uint64_t mHostTicksPerBuffer = 0;
    double mHostTicksPerFrame = 0;
    double mCurZeroSampleTime = 0;
    uint64_t mCurZeroHostTime = 0;
    uint64_t mNextZeroHostTime = 0;
    uint64_t mEvalZeroHostTime = 0;
    int64_t mZeroHostDeviation = 0;
    int64_t mRefZeroHostDeviation = 0;
    std::atomic<int64_t> mZeroHostDrift{0}; // read by others while the thread runs
    uint64_t mWrapAroundCounter = 0;
    uint64_t mInitialHostTime = 0;
    uint64_t mInitTicksPerBuffer = 0;
    uint32_t mInitialFramePos = 0;
    double mHostClockFrequency = 0;
    double mInitTicksPerFrame = 0;
    uint64_t mInitPeriodFrames = kPeriodFrames;
    JvLinearRegression mRegression;
    CAMutex* mCallerMutex = nullptr;
    Semaphore mSemaphore;
    CAMutex mMutex{"Device IO"};
    AudioSM* mRing = nullptr;
    uint64_t mPeriodFrames = kPeriodFrames;
    double mNominalSampleRate = 0;
    uint64_t mSeed = 0;
    void* mFetcherContext = nullptr;
    JvLinearRegression::Fetcher mFetcher = nullptr;
    std::atomic<uint32_t> mCorrection{0};
};
