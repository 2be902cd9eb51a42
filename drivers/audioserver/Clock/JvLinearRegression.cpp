/*
 * Fits a line through pairs of sample and host time and publishes its slope and offset, by a
 * thread or by a direct call of runPass. A pass holds the mutex from the fetch to the last
 * assignment, so getLRParameters sees the published pair and not the raw fit. One semaphore serves
 * two handshakes: the thread signals on entry, which startLRThread waits for, and again on exit,
 * which stopLRthread waits for. The fetcher is set without the mutex, so it belongs before the
 * start.
 */
#include "drivers/audioserver/Clock/JvLinearRegression.h"
#include "drivers/tools/StepLog.h"

#include "drivers/audioserver/Clock/JvTimeStampSource.h"
#include "drivers/audioserver/JvASLog.h"
#include "drivers/tools/QvIOTrace.h"
#include "platform/coreaudio/CADebugMacros.h"
#include "platform/coreaudio/vDSP.h"
#include "platform/system/HostClock.h"
#include "platform/system/Sleep.h"

#include <cmath>
#include <syslog.h>

namespace {

constexpr unsigned kLRPriority = 30;
constexpr int kSlicesPerPass = 50; // of 1 ms each
constexpr uint32_t kMinPairsForValidity = 50;
constexpr double kQualityLimit = -7.5;
constexpr double kSlopeTolerance = 0.001;
constexpr double kOutlierRatio = 20'000'000.0;

using jvas::Log;
using jvas::nowMs;

} // namespace

JvLinearRegression::JvLinearRegression() : OSXUserThread(63)
{
    QvIOTrace trace("JvLR::JvLR", static_cast<void*>(this));
    mSlopeAverage.init(0.0, 50);
    mOffsetAverage.init(0.0, 1000);
}

JvLinearRegression::~JvLinearRegression()
{
    stopLRthread(); // the thread must not outlive the object it runs on
}

void JvLinearRegression::setDataFetcher(void* context, Fetcher fetcher)
{
    mFetcherContext = context;
    mFetcher = fetcher;
}

void JvLinearRegression::init(double expectedSlope, double /*second*/)
{
    QvIOTrace trace("JvLR::init", static_cast<void*>(this));
    Log(LOG_WARNING, "JvLR::init %.4f\n", expectedSlope);
    CAMutex::Locker lock(mLRThreadMutex);
    mExpectedSlope = expectedSlope;
    mValid = false;
    mSlopeAverage.init(0.0, 50);
    mOffsetAverage.init(0.0, 1000);
}

void JvLinearRegression::getLRParameters(double& slope, double& offset, double& correlation)
{
    CAMutex::Locker lock(mLRThreadMutex);
    slope = mSlope;
    offset = mOffset;
    correlation = mCorrelation;
}

// Centring both series on their means keeps the products small enough for a double to stay
// accurate with large host times. Samples 0, 1, 2 with hosts 5, 7, 9 give means 1 and 7, Sxy 4,
// Sxx 2, hence slope 2 and offset 5.
void JvLinearRegression::CalcParams()
{
    const vDSP_Length n = mCount;
    if (n == 0)
        return;
    vDSP_meanvD(mSampleTimes, 1, &mMeanX, n);
    vDSP_meanvD(mHostTimes, 1, &mMeanY, n);
    const double minusX = -mMeanX;
    const double minusY = -mMeanY;
    vDSP_vsaddD(mSampleTimes, 1, &minusX, mDx, 1, n);
    vDSP_vsaddD(mHostTimes, 1, &minusY, mDy, 1, n);
    vDSP_dotprD(mDx, 1, mDy, 1, &mSxy, n);
    vDSP_svesqD(mDx, 1, &mSxx, n);
    vDSP_svesqD(mDy, 1, &mSyy, n);
    // Equal sample times give Sxx 0; the slope is then 0 and the offset becomes the mean host
    // time.
    const double slope = mSxx != 0.0 ? mSxy / mSxx : 0.0;
    mSlope = slope;
    mOffset = mMeanY - slope * mMeanX;
    if (mSxx != 0.0 && mSyy != 0.0)
        mCorrelation = mSxy / std::sqrt(mSxx * mSyy);
}

void JvLinearRegression::RemoveOutliers()
{
    // A host time further from the line than |y| / 20,000,000 is replaced by
    // the fitted value, on either side of the line.
    for (uint32_t i = 0; i < mCount; ++i) {
        const double fitted = mSampleTimes[i] * mSlope + mOffset;
        const double residual = mHostTimes[i] - fitted;
        if (residual != 0.0 && std::fabs(residual) * kOutlierRatio > std::fabs(mHostTimes[i]))
            mHostTimes[i] = fitted;
    }
}

void JvLinearRegression::runPass()
{
    if (!mFetcherContext || !mFetcher)
        return;
    CAMutex::Locker lock(mLRThreadMutex);
    mFetcher(mFetcherContext, mCount, mSampleTimes, mHostTimes);
    if (mCount > kMaxPairs)
        mCount = kMaxPairs; // a fetcher that claims more than the arrays hold
    CalcParams();
    // The second fit uses the corrected host times, so outliers no longer tilt the line. Up to 50
    // pairs are fitted once, and such a pass cannot become valid.
    if (mCount > kMinPairsForValidity) {
        RemoveOutliers();
        CalcParams();
    }
    // A correlation rounded to 1 or just above is a perfect fit.
    const double distance = 1.0 - mCorrelation;
    // The limit of -7.5 means that 1 - correlation must be below about 3.2e-8.
    const double quality = distance > 0.0 ? std::log10(distance) : -HUGE_VAL;
    // Taken before this pass's slope is added. An empty engine gives 0, so the first valid pass
    // can publish its own values.
    const double sd = mSlopeAverage.getStdDeviation();
    // The tolerance is relative: an expected slope of 22675.7 allows a deviation of just under
    // 22.7. An expected slope of 0 never counts as near, which also avoids the division.
    const bool slopeNear =
        mExpectedSlope != 0.0 && std::fabs((mSlope - mExpectedSlope) / mExpectedSlope) < kSlopeTolerance;
    mValid = quality < kQualityLimit && slopeNear && mCount > kMinPairsForValidity;
    if (mValid) {
        mSlopeAverage.add(mSlope);
        mOffsetAverage.add(mOffset);
    }
    // An invalid pass, or one after widely spread slopes, publishes the expected slope with this
    // pass's raw offset. Otherwise both averages are used: valid slopes s and s + 0.4 publish s +
    // 0.2.
    double slope = mExpectedSlope;
    double offset = mOffset;
    if (sd < 1.0 && mValid) {
        slope = mSlopeAverage.getAverage();
        offset = mOffsetAverage.getAverage();
    }
    const double average = mSlopeAverage.getAverage();
    if (std::fabs(average - mSlope) > 2.0)
        Log(LOG_WARNING, "%lld JvLR::threadRun Sl %.2f smS %.2f Corr %.2f elts %d stdDev %.2f in %p\n",
            nowMs(), mSlope, average, quality, int(mSlopeAverage.count), sd,
            static_cast<void*>(&mSlopeAverage));
    mOffset = offset;
    mSlope = slope;
}

void* JvLinearRegression::threadRun()
{
    {
        QvIOTrace trace("ENTER JvLR::threadRun", static_cast<void*>(this));
        mSemaphore.signal(); // releases startLRThread
        bool stopping = false;
        while (!stopping && !mStopThread.load()) {
            runPass();
            double slope = 0, offset = 0, correlation = 0;
            getLRParameters(slope, offset, correlation); // others may run a pass too
            if (slope == 0.0)
                LogWarning("AudioServer: %s\n", "ALERT JvLR::threadRun slope=0");
            // The 50 ms pause is cut into slices so that a stop request is noticed after about 1
            // ms.
            for (int slice = 0; slice < kSlicesPerPass; ++slice) {
                if (mStopThread.load()) {
                    Log(LOG_WARNING, "@%lld JvLR::threadRun exit at slice %d\n", nowMs(), slice);
                    stopping = true;
                    break;
                }
                platform::SleepFor(platform::clock::kNsPerMs);
            }
        }
        LogWarning("AudioServer: %s\n", "EXIT JvLR::threadRun");
    }
    mSemaphore.signal(); // releases stopLRthread; the object is not touched after this
    return nullptr;
}

bool JvLinearRegression::startLRThread()
{
    QvIOTrace trace("JvLR::startLRThread", static_cast<void*>(this));
    if (mRunning) {
        Log(LOG_ERR, "JvLR::startLRThread: already running!");
        return false;
    }
    {
        CAMutex::Locker lock(mLRThreadMutex);
        // Results of an earlier run must not be averaged with those of the new one.
        mValid = false;
        mSlopeAverage.init(0.0, 50);
        mOffsetAverage.init(0.0, 1000);
    }
    SetPriority(kLRPriority);
    if (!mSemaphore.create()) {
        Log(LOG_ERR, "JvLR::startLRThread: Could not create semaphore");
        return false;
    }
    if (!threadStart()) {
        Log(LOG_ERR, "JvLR::startLRThread: Could not start thread");
        // mRunning is still false here, so stopLRthread would return early and not close the
        // semaphore.
        mSemaphore.close();
        return false;
    }
    mRunning = true;
    logIfFailed(mSemaphore.wait(), "wait");
    return true;
}

void JvLinearRegression::stopLRthread()
{
    QvIOTrace trace("JvLR::stopLRthread", static_cast<void*>(this));
    if (!mRunning) {
        trace.trace("JvLR::stopLRthread already stopped");
        return;
    }
    // The flag must be raised before the wait, since the thread sends its second signal only after
    // leaving its loop.
    threadStop();
    logIfFailed(mSemaphore.wait(), "wait");
    mSemaphore.close();
    mRunning = false;
}

void lrDataProvider(void* device, uint32_t& count, double* sampleTimes, double* hostTimes)
{
    if (!device)
        return;
    const JV_TimeStampsBufferData& stamps = static_cast<JvTimeStampSource*>(device)->_HW_GetTimeStamps();
    const uint32_t n = stamps.mCount.load();
    // Once the ring has wrapped, the oldest pair sits at n % 1000: a count of 1234 reads indexes
    // 234 to 999, then 0 to 233.
    const uint32_t start = n >= kTimeStampPairs ? n % kTimeStampPairs : 0;
    const uint32_t m = n >= kTimeStampPairs ? kTimeStampPairs : n;
    for (uint32_t i = 0; i < m; ++i) {
        const uint32_t index = (i + start) % kTimeStampPairs;
        sampleTimes[i] = double(stamps.mSampleTimes[index].load());
        hostTimes[i] = double(stamps.mHostTimes[index].load());
    }
    count = m;
}
