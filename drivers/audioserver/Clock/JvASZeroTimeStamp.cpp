/*
 * Turns a regression of host time against frame position into a steady series of zero time stamps.
 * The fetcher is set first, Init then primes the regression with a nominal slope, and Start
 * launches the thread. That thread alternates between NextTarget, which computes the coming host
 * time and sleeps until close to it, and Publish, which waits out the rest and stores the pair
 * that GetZeroTimeStamp reads under the same mutex. One semaphore serves two handshakes: the
 * thread's first signal ends Start, its last ends Stop. GetFromKernel bypasses the engine and
 * reads the ring.
 */
#include "drivers/audioserver/Clock/JvASZeroTimeStamp.h"
#include "drivers/tools/StepLog.h"

#include "drivers/audioserver/JvASLog.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"

#include <cmath>
#include <syslog.h>

namespace {

constexpr unsigned kEnginePriority = 63;
constexpr int64_t kMaxSlices = 100000; // ms ahead; beyond it the clock is broken

using jvas::Log;
using jvas::nowMs;
using platform::clock::kNsPerMs;

} // namespace

JvASZeroTimeStamp::JvASZeroTimeStamp() : OSXUserThread(kEnginePriority)
{
    mach_timebase_info_data_t timebase{};
    mach_timebase_info(&timebase);
    // Host ticks per second: a timebase of 125/3 ns per tick gives 3 * 1e9 / 125 = 24,000,000.
    mHostClockFrequency = double(timebase.denom) * 1e9 / double(timebase.numer);
}

JvASZeroTimeStamp::~JvASZeroTimeStamp()
{
    // Stop waits on the semaphore, so it is called only while one exists.
    if (isStarted() && mSemaphore.isValid())
        Stop();
}

void JvASZeroTimeStamp::setDataFetcher(void* context, JvLinearRegression::Fetcher fetcher)
{
    mFetcherContext = context;
    mFetcher = fetcher;
}

bool JvASZeroTimeStamp::Init(uint32_t sampleRate, AudioSM* ring, CAMutex* mutex)
{
    QvIOTrace trace("JvASZeroTimeStamp::Init", int(sampleRate));
    mCallerMutex = mutex;
    mRing = ring;
    mNominalSampleRate = sampleRate;
    if (sampleRate == 0) {
        mNominalSampleRate = 44100;
        Log(LOG_ERR, "JvASZeroTimeStamp::Init: Samplerate null, forcing to 44100");
    }
    mInitTicksPerFrame = mHostClockFrequency / mNominalSampleRate;
    // The fraction of a tick is dropped before multiplying: 22675.74 ticks per frame gives 22675 *
    // 16384 = 371,507,200. NextTarget replaces the working copy with the regression's figure on
    // its first pass.
    mInitTicksPerBuffer = uint64_t(std::floor(mInitTicksPerFrame)) * mInitPeriodFrames;
    mHostTicksPerFrame = mInitTicksPerFrame;

    // The regression's thread is stopped before its fetcher and starting slope are replaced. A
    // failed restart is only logged.
    mRegression.stopLRthread();
    platform::SleepMs(100);
    mRegression.setDataFetcher(mFetcherContext, mFetcher);
    mRegression.init(mHostTicksPerFrame, 0.0);
    logIfFailed(mRegression.startLRThread(), "startLRThread");

    mHostTicksPerBuffer = mInitTicksPerBuffer;
    mCurZeroSampleTime = 0;
    mCurZeroHostTime = mNextZeroHostTime = mInitialHostTime;
    mSeed = 0;
    Log(LOG_WARNING,
        "JvASZeroTimeStamp::Init: mHostTicksPerFrame %.2f theHostClockFrequency %.0f mHostTicksPerBuffer %lld "
        "theTicksPerBuffer %.0llu \n",
        mHostTicksPerFrame, mInitTicksPerFrame, static_cast<long long>(mHostTicksPerBuffer),
        static_cast<unsigned long long>(mInitTicksPerBuffer));
    return true;
}

bool JvASZeroTimeStamp::Start(uint32_t initialFramePos, uint64_t initialHostTime)
{
    QvIOTrace trace("JvASZeroTimeStamp::Start", 0);
    mInitialFramePos = initialFramePos;
    mInitialHostTime = mCurZeroHostTime = mNextZeroHostTime = initialHostTime;
    mCurZeroSampleTime = 0;
    mWrapAroundCounter = 0;
    if (!mSemaphore.create()) {
        Log(LOG_ERR, "JvASZeroTimeStamp::Start: Could not create semaphore");
        return false;
    }
    Log(LOG_WARNING,
        "vASZeroTimeStamp::Start: mInitialFramePos %d mHostTicksPerFrame %.2f mCurZeroHostTime %llu "
        "mInitialHostTime %llu \n",
        int(mInitialFramePos), mHostTicksPerFrame, static_cast<unsigned long long>(mCurZeroHostTime),
        static_cast<unsigned long long>(mInitialHostTime));
    // Must be cleared before the thread starts, or a flag left from an earlier Stop would end its
    // loop at once.
    mStopThread.store(false);
    if (!threadStart()) {
        Log(LOG_ERR, "JvASZeroTimeStamp::Start: Could not start thread");
        mSemaphore.close();
        return false;
    }
    logIfFailed(mSemaphore.wait(), "wait");
    return true;
}

void JvASZeroTimeStamp::Stop()
{
    threadStop();
    // Consumes the thread's last signal; closing the semaphore earlier would take it away from a
    // thread still about to signal. If the thread ended by itself, that signal is already there.
    logIfFailed(mSemaphore.wait(), "wait");
    mSemaphore.close();
}

void JvASZeroTimeStamp::GetZeroTimeStamp(double& sampleTime, uint64_t& hostTime, uint64_t& seed)
{
    CAMutex::Locker lock(mMutex);
    sampleTime = mCurZeroSampleTime;
    hostTime = mCurZeroHostTime;
    seed = mSeed;
}

bool JvASZeroTimeStamp::GetFromKernel(double& sampleTime, uint64_t& hostTime)
{
    // Without a ring the outputs are still filled, with sample 0 and the current host time,
    // although the result is false.
    if (!mRing) {
        Log(LOG_ERR, "JvASZeroTimeStamp: No shared memory\n");
        sampleTime = 0;
        hostTime = mach_absolute_time();
        return false;
    }
    uint64_t host = 0, sample = 0;
    if (!mRing->readZeroTimeStamp(sample, host))
        return false; // a writer in the middle of the pair: nothing read
    sampleTime = double(sample);
    hostTime = host;
    return true;
}

bool JvASZeroTimeStamp::NextTarget(uint64_t now, uint64_t& target)
{
    double slope = 0, offset = 0, correlation = 0;
    mRegression.getLRParameters(slope, offset, correlation);
    mHostTicksPerFrame = slope;
    mHostTicksPerBuffer = uint64_t(slope * double(mPeriodFrames));
    const double quality = std::log10(1.0 - correlation);
    // The counter holds the stamps already published, so the coming one is counter + 1. With an
    // initial position of 1000, the first pass evaluates the line at frame 17384.
    mEvalZeroHostTime =
        uint64_t(offset + slope * double((mWrapAroundCounter + 1) * mPeriodFrames + mInitialFramePos));
    mNextZeroHostTime += mHostTicksPerBuffer;
    target = mNextZeroHostTime;
    if (mRegression.isValid()) {
        mZeroHostDeviation = int64_t(mNextZeroHostTime - mEvalZeroHostTime);
        // A reference of 0 means none yet, so the first deviation adds nothing. Afterwards the
        // drift sums the changes: deviations 100, 130, 125 give drifts 0, 30, 25.
        if (mRefZeroHostDeviation == 0)
            mRefZeroHostDeviation = mZeroHostDeviation;
        mZeroHostDrift += mZeroHostDeviation - mRefZeroHostDeviation;
        mRefZeroHostDeviation = mZeroHostDeviation;
    } else {
        Log(LOG_WARNING,
            "%lld JvASZeroTimeStamp::threadRun stabilizing (%.1f) Measured SR %.2f Hz Measured HTPF  %.2f Cycle "
            "%llu\n",
            nowMs(), quality, slope != 0 ? 1e9 / slope : 0.0, slope,
            static_cast<unsigned long long>(mWrapAroundCounter));
    }
    // The exchange takes a request exactly once. Only target moves, not mNextZeroHostTime, so the
    // following stamp falls back on the uncorrected series. With 8,192,000 ticks per period the
    // shift is 1638 or -3276.
    if (const uint32_t correction = mCorrection.exchange(0)) {
        const int64_t shift = correction == 1 ? int64_t(double(mHostTicksPerBuffer) * 0.0002)
                                              : int64_t(double(mHostTicksPerBuffer) * -0.0004);
        // A negative shift wraps when made unsigned, and the modular addition then subtracts it
        // correctly.
        target += uint64_t(shift);
        mZeroHostDrift -= shift;
    }
    // Both times are made signed first, so a target already past gives a negative count instead of
    // a huge one.
    const int64_t slices = (int64_t(target) - int64_t(now)) / int64_t(kNsPerMs);
    if (slices > kMaxSlices) {
        Log(LOG_ERR, "@%lld JvASZeroTimeStamp::threadRun exit num slices too high, PANIC!!! (%lld) \n", nowMs(),
            static_cast<long long>(slices));
        return false;
    }
    if (slices >= 0) {
        // Sleeping in short steps lets a stop request be noticed during a period, which at 48 kHz
        // lasts about 341 ms. The loop ends on the clock, not on the slice count, and leaves the
        // last stretch to Publish.
        do {
            if (mStopThread.load()) {
                Log(LOG_WARNING, "@%lld JvASZeroTimeStamp::threadRun exit at slice %lld\n", nowMs(),
                    static_cast<long long>(slices));
                return false;
            }
            platform::SleepMs(1);
        } while (mach_absolute_time() + kNsPerMs < target);
    } else {
        // A late period is only logged. Its stamp is still published with the planned host time,
        // so the series catches up without skipping a period.
        Log(LOG_WARNING, "@%lld JvASZeroTimeStamp::threadRun num slices negative!!! (%lld)\n", nowMs(),
            static_cast<long long>(slices));
        Log(LOG_WARNING, "JvASZeroTimeStamp::threadRun nzhtCumul %llu nzhtEval %llu ∆ %lld now %llu wac %lld\n",
            static_cast<unsigned long long>(mNextZeroHostTime), static_cast<unsigned long long>(mEvalZeroHostTime),
            static_cast<long long>(mNextZeroHostTime - mEvalZeroHostTime), static_cast<unsigned long long>(now),
            static_cast<long long>(mWrapAroundCounter));
    }
    return true;
}

void JvASZeroTimeStamp::Publish(uint64_t target)
{
    // The wait comes before the lock, so readers are not blocked for its length. A stop request
    // skips it.
    if (!mStopThread.load() && mach_absolute_time() < target)
        platform::SleepUntil(target);
    CAMutex::Locker lock(mMutex);
    ++mWrapAroundCounter;
    // Sample time counts from 0 at Start, without the initial frame position: the first published
    // stamp is 16384, the second 32768.
    mCurZeroSampleTime = double(mWrapAroundCounter * mPeriodFrames);
    mCurZeroHostTime = target;
}

void* JvASZeroTimeStamp::threadRun()
{
    LogWarning("AudioServer: %s\n", "ENTER JvASZeroTimeStamp::threadRun");
    Log(LOG_WARNING,
        "@%lld JvASZeroTimeStamp::threadRun Initial values mCurZeroSampleTime %.0f mWrapAroundCounter %llu "
        "mCurZeroHostTime %llu\n",
        nowMs(), mCurZeroSampleTime, static_cast<unsigned long long>(mWrapAroundCounter),
        static_cast<unsigned long long>(mCurZeroHostTime));
    mSemaphore.signal(); // releases Start
    mZeroHostDrift = 0;
    while (!mStopThread.load()) {
        uint64_t target = 0;
        // False covers both a stop request and a target too far ahead; either way no further stamp
        // is published and the closing signal is still sent.
        if (!NextTarget(mach_absolute_time(), target))
            break;
        Publish(target);
    }
    LogWarning("AudioServer: %s\n", "EXIT JvASZeroTimeStamp::threadRun");
    mSemaphore.signal(); // releases Stop; the object is not touched after this
    return nullptr;
}
