#include "drivers/client/device/TimestampFilter.h"

#include "platform/coreaudio/AudioHardware.h"
#include "platform/system/HostClock.h"

#include <cstring>

// ---- Filter -----------------------------------------------------------------------------

void Filter::init(uint64_t period, uint64_t start)
{
    mPeriod = int64_t(period);
    mTime = start;
    const int64_t p = int64_t(period);
    mTaps[0] = p >> 2;
    for (int i = 1; i <= 2; ++i)
        mTaps[i] = p >> 3;
    for (int i = 3; i <= 6; ++i)
        mTaps[i] = p >> 4;
    for (int i = 7; i <= 14; ++i)
        mTaps[i] = p >> 5;
}

uint64_t Filter::get(uint64_t time)
{
    const int64_t interval = int64_t(time - mTime);
    mTime += uint64_t(mPeriod);
    // Each tap moves one place down; entering the next group halves it. The
    // new taps and their sum come from the old taps as loaded, before any is
    // stored: summing the stored taps again reloaded each one right behind
    // its store (a wide load over fresh narrow stores waits for them).
    const int64_t* t = mTaps;
    const int64_t moved[kTaps] = {interval / 4, t[0] >> 1, t[1], t[2] >> 1, t[3],      t[4],  t[5], t[6] >> 1,
                                  t[7],         t[8],      t[9], t[10],     t[11], t[12], t[13]};
    int64_t sum = 0;
    for (int64_t tap : moved)
        sum += tap;
    std::memcpy(mTaps, moved, sizeof moved);
    mPeriod = sum < 0 ? 0 : sum;
    return mTime;
}

// ---- SharedTimeStamp ----------------------------------------------------------------------

void SharedTimeStamp::store(const AudioTimeStamp& stamp, uint64_t updateHostTime, uint64_t ticksPerFrame)
{
    const uint32_t sequence = mSequence.load(std::memory_order_relaxed);
    mSequence.store(sequence + 1, std::memory_order_relaxed);
    // Release stores (plain stores on x86) keep each field behind the odd
    // sequence; no fence, which ThreadSanitizer cannot follow.
    mSampleTime.store(stamp.mSampleTime, std::memory_order_release);
    mHostTime.store(stamp.mHostTime, std::memory_order_release);
    mUpdateHostTime.store(updateHostTime, std::memory_order_release);
    mTicksPerFrame.store(ticksPerFrame, std::memory_order_release);
    mSequence.store(sequence + 2, std::memory_order_release);
}

AudioTimeStamp SharedTimeStamp::load(uint64_t* updateHostTime, uint64_t* ticksPerFrame) const
{
    AudioTimeStamp stamp{};
    uint64_t updated = 0;
    uint64_t perFrame = 0;
    for (;;) {
        const uint32_t before = mSequence.load(std::memory_order_acquire);
        // Acquire loads keep the second sequence load behind each field.
        stamp.mSampleTime = mSampleTime.load(std::memory_order_acquire);
        stamp.mHostTime = mHostTime.load(std::memory_order_acquire);
        updated = mUpdateHostTime.load(std::memory_order_acquire);
        perFrame = mTicksPerFrame.load(std::memory_order_acquire);
        if (mReadHook)
            mReadHook(mReadHookContext);
        if ((before & 1) == 0 && mSequence.load(std::memory_order_relaxed) == before)
            break;
    }
    stamp.mRateScalar = 1.0;
    stamp.mFlags = TimestampFilter::kStampFlags;
    if (updateHostTime)
        *updateHostTime = updated;
    if (ticksPerFrame)
        *ticksPerFrame = perFrame;
    return stamp;
}

// ---- TimestampFilter -------------------------------------------------------------------------

AudioTimeStamp TimestampFilter::makeStamp(double sampleTime, uint64_t hostTime)
{
    AudioTimeStamp stamp{};
    stamp.mSampleTime = sampleTime;
    stamp.mHostTime = hostTime;
    stamp.mRateScalar = 1.0;
    stamp.mFlags = kStampFlags;
    return stamp;
}

void TimestampFilter::init(uint64_t sampleRate, uint64_t bufferSize, uint64_t inLatency, uint64_t)
{
    mach_timebase_info_data_t timebase{};
    mach_timebase_info(&timebase);
    mTicksPerSecond = double(timebase.denom) / double(timebase.numer) * 1e9;
    mFirstHostTime = 0;
    mInOffset = inLatency + bufferSize;
    initTiming(sampleRate, bufferSize);
    mNextWakeTime = 0;
}

void TimestampFilter::initTiming(uint64_t sampleRate, uint64_t bufferSize)
{
    mBufferSize = bufferSize;
    mSampleRate = sampleRate ? sampleRate : 44100;
    mTicksPerFrame = uint64_t(mTicksPerSecond / double(mSampleRate));
    mTicksPerBuffer = uint64_t(mTicksPerSecond * double(bufferSize) / double(mSampleRate));
    mWakeMargin = uint64_t(double(mTicksPerBuffer) * 0.8);
}

void TimestampFilter::prepare(uint64_t sampleRate, uint64_t bufferSize, uint64_t inLatency, uint64_t)
{
    if (mSampleRate == sampleRate && mBufferSize == bufferSize)
        return;
    const uint64_t newInOffset = inLatency + bufferSize;
    initTiming(sampleRate, bufferSize);
    mCycleTimeStamp.mSampleTime -= double(newInOffset) - double(mInOffset);
    mInOffset = newInOffset;
    mFilter.init(mTicksPerBuffer, mFilter.mTime);
}

uint64_t TimestampFilter::updateTimestamps(uint64_t hostTime, uint64_t sampleTime, uint64_t framePosition)
{
    const uint64_t now = AudioGetCurrentHostTime();
    updateTimestampsAt(hostTime, sampleTime, framePosition, now);
    return now;
}

void TimestampFilter::updateTimestampsAt(uint64_t hostTime, uint64_t sampleTime, uint64_t framePosition,
                                         uint64_t now)
{
    const uint64_t ticksPerFrame = mTicksPerFrame;
    if (mFirstHostTime == 0) {
        // The "now" stamp of the first buffer is made as every later one is
        // (the frames since its position, on its host time): one that counted
        // the input offset instead put the host's time ahead by the input
        // latency, and the next update took it back. A ring laid out again
        // under the read (its position now below the buffer's) counts none.
        const uint64_t since = framePosition >= sampleTime ? framePosition - sampleTime : 0;
        mFirstHostTime = hostTime;
        mFirstSampleTime = framePosition - since;
        mNowTimeStamp.store(makeStamp(double(since), hostTime + since * ticksPerFrame), now, ticksPerFrame);
        mCycleTimeStamp = makeStamp(0, hostTime);
        mFilter.init(mTicksPerBuffer, hostTime);
    } else {
        // A buffer that does not follow on from the one before: the kernel
        // synchronised this client anew (on a ring laid out again, whose
        // positions start again, or after a new attach). The origin moves so
        // that the ring's position now is the sample time the host has been
        // given up to this moment (modulo 2^64: the origin may lie "above"
        // the position), and the time line runs on from there.
        if (mResynchronised || sampleTime != mNextSampleTime)
            mFirstSampleTime = framePosition - uint64_t(currentTimeAt(now).mSampleTime);
        mResynchronised = false;
        const uint64_t filtered = mFilter.get(hostTime);
        mCycleTimeStamp.mHostTime = filtered;
        mCycleTimeStamp.mSampleTime += double(mBufferSize);
        mNowTimeStamp.store(makeStamp(double(framePosition - mFirstSampleTime),
                                      filtered + (framePosition - sampleTime) * ticksPerFrame),
                            now, ticksPerFrame);
    }
    mNextSampleTime = sampleTime + mBufferSize;
    mNextWakeTime = now + mWakeMargin;
}

void TimestampFilter::skip(uint64_t frames, uint64_t hostTime)
{
    if (mFirstHostTime == 0)
        return;
    mCycleTimeStamp.mSampleTime += double(frames);
    mNextSampleTime += frames; // the frames lost are no discontinuity of the positions
    // One period before the buffer: its update then folds in exactly one
    // period and answers its own host time.
    mFilter.init(mTicksPerBuffer, hostTime - mTicksPerBuffer);
}

uint32_t TimestampFilter::calcSleepNanos(uint32_t nAvailableFrames, bool bWasBufferswitch)
{
    if (mNextWakeTime == 0)
        return kNoCycleNanos;
    const uint64_t now = AudioGetCurrentHostTime();
    if (nAvailableFrames < mBufferSize) {
        uint64_t wake = now + (mBufferSize - nAvailableFrames) * mTicksPerFrame;
        if (wake < mNextWakeTime)
            wake = mNextWakeTime;
        if (now >= wake) {
            said(IOEventLog::kOverload, 2);
            return kOverloadNanos;
        }
        return uint32_t(wake - now);
    }
    if (bWasBufferswitch) {
        if (now >= mNextWakeTime) {
            said(IOEventLog::kOverload, 1);
            return kOverloadNanos;
        }
        return uint32_t(mNextWakeTime - now);
    }
    said(IOEventLog::kEarlyCycle, nAvailableFrames, mBufferSize);
    return 0;
}

AudioTimeStamp TimestampFilter::currentTime() const
{
    return currentTimeAt(AudioGetCurrentHostTime());
}

AudioTimeStamp TimestampFilter::currentTimeAt(uint64_t hostNow) const
{
    // The update's own rate: a rate prepared since has not made this stamp.
    uint64_t updated = 0;
    uint64_t ticksPerFrame = 0;
    AudioTimeStamp out = mNowTimeStamp.load(&updated, &ticksPerFrame);
    const uint64_t elapsed = hostNow - updated;
    if (elapsed != 0 && ticksPerFrame != 0) {
        out.mHostTime += elapsed;
        out.mSampleTime += double(elapsed / ticksPerFrame);
    }
    return out;
}
